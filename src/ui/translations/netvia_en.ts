<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MessageBox</name>
    <message>
        <source>Sim</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Não</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>netvia::ui::DeviceListModel</name>
    <message>
        <source>Porta de Rede</source>
        <translation>Network port</translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>Gateway Padrão</source>
        <translation>Default gateway</translation>
    </message>
    <message>
        <source>Protocolo</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>Placa de rede</source>
        <translation>Network card</translation>
    </message>
    <message>
        <source>Sem resposta desde %1</source>
        <translation>No answer since %1</translation>
    </message>
    <message>
        <source>Endereço de Rede</source>
        <translation>IP Address</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>MAC também respondeu de %1</source>
        <translation>MAC also answered from %1</translation>
    </message>
    <message>
        <source>Endereço também usado por %1</source>
        <translation>Address also used by %1</translation>
    </message>
    <message>
        <source>Fora da rede do PC</source>
        <translation>Off the PC&apos;s network</translation>
    </message>
</context>
<context>
    <name>netvia::ui::TfrmAbout</name>
    <message>
        <source>Não foi possível abrir o navegador para %1</source>
        <translation>Could not open the browser for %1</translation>
    </message>
    <message>
        <source>Conversor TCP/IP - Serial</source>
        <translation>TCP/IP to serial converter</translation>
    </message>
    <message>
        <source>Software de configuração dos conversores TCP/IP - Serial</source>
        <translation>Configuration software for TCP/IP to serial converters</translation>
    </message>
    <message>
        <source>Visite:</source>
        <translation>Visit:</translation>
    </message>
    <message>
        <source>Abre o site no navegador</source>
        <translation>Opens the website in the browser</translation>
    </message>
    <message>
        <source>Suporte Técnico: %1</source>
        <translation>Technical support: %1</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Sobre - Quobit Netvia</source>
        <translation>About - Quobit Netvia</translation>
    </message>
    <message>
        <source>Versão: v%1</source>
        <translation>Version: v%1</translation>
    </message>
    <message>
        <source>Data de Compilação: %1</source>
        <translation>Build date: %1</translation>
    </message>
</context>
<context>
    <name>netvia::ui::TfrmCommTest</name>
    <message>
        <source>Testar comunicação – %1</source>
        <translation>Test communication – %1</translation>
    </message>
    <message>
        <source>Estado da conexão</source>
        <translation>Connection state</translation>
    </message>
    <message>
        <source>Enviar</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Formato</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Texto</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Hex</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>Fim de linha</source>
        <translation>Line ending</translation>
    </message>
    <message>
        <source>Nenhum</source>
        <translation>None</translation>
    </message>
    <message>
        <source>&amp;Enviar</source>
        <translation>&amp;Send</translation>
    </message>
    <message>
        <source>Recebido</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>Ler registradores</source>
        <translation>Read registers</translation>
    </message>
    <message>
        <source>Unidade</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>Função</source>
        <translation>Function</translation>
    </message>
    <message>
        <source>03 Holding</source>
        <translation>03 Holding</translation>
    </message>
    <message>
        <source>04 Input</source>
        <translation>04 Input</translation>
    </message>
    <message>
        <source>Endereço</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Quantidade</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>&amp;Ler</source>
        <translation>&amp;Read</translation>
    </message>
    <message>
        <source>&amp;Unidade:</source>
        <translation>&amp;Unit:</translation>
    </message>
    <message>
        <source>&amp;Função:</source>
        <translation>&amp;Function:</translation>
    </message>
    <message>
        <source>E&amp;ndereço:</source>
        <translation>A&amp;ddress:</translation>
    </message>
    <message>
        <source>&amp;Quantidade:</source>
        <translation>&amp;Count:</translation>
    </message>
    <message>
        <source>Resultado da leitura</source>
        <translation>Result of the read</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Conectando a %1…</source>
        <translation>Connecting to %1…</translation>
    </message>
    <message>
        <source>Conectado a %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>Desconectado (%1; nova tentativa em %2 ms)</source>
        <translation>Disconnected (%1; retrying in %2 ms)</translation>
    </message>
    <message>
        <source>conexão fechada pelo módulo</source>
        <translation>connection closed by the module</translation>
    </message>
    <message>
        <source>Desconectado</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>&quot;%1&quot; não são bytes em hexadecimal (ex.: 01 03 00 00 00 01)</source>
        <translation>&quot;%1&quot; is not hexadecimal bytes (e.g. 01 03 00 00 00 01)</translation>
    </message>
    <message>
        <source>Não conectado: nada foi enviado.</source>
        <translation>Not connected: nothing was sent.</translation>
    </message>
    <message>
        <source>Os registradores passam do endereço 65535.</source>
        <translation>The registers go past address 65535.</translation>
    </message>
    <message>
        <source>Lendo…</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <source>Exceção %1: %2</source>
        <translation>Exception %1: %2</translation>
    </message>
    <message>
        <source>Resposta inválida: %1</source>
        <translation>Invalid answer: %1</translation>
    </message>
    <message>
        <source>Sem resposta</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>Sem resposta completa: %1</source>
        <translation>No complete answer: %1</translation>
    </message>
    <message>
        <source>Fora da rede do PC: a porta serial do módulo não pode ser alcançada. Use &quot;Trazer para a rede do PC…&quot; primeiro.</source>
        <translation>Off the PC&apos;s network: the module&apos;s serial side cannot be reached. Use &quot;Bring onto the PC&apos;s network…&quot; first.</translation>
    </message>
    <message>
        <source>O endereço %1 do módulo é um endereço de rede ou de broadcast: não é possível testar a comunicação.</source>
        <translation>The module&apos;s address %1 is a network or broadcast address: its communication cannot be tested.</translation>
    </message>
    <message>
        <source>O módulo não informa o protocolo (TCP/IP ou UDP): configure-o primeiro.</source>
        <translation>The module reports no protocol (TCP/IP or UDP): configure it first.</translation>
    </message>
</context>
<context>
    <name>netvia::ui::TfrmConfig</name>
    <message>
        <source>Configuração do dispositivo</source>
        <translation>Device Configuration</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>MAC, byte %1</source>
        <translation>MAC, byte %1</translation>
    </message>
    <message>
        <source>Editar MAC</source>
        <translation>Edit MAC</translation>
    </message>
    <message>
        <source>Detalhes</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>%1, octeto %2</source>
        <translation>%1, octet %2</translation>
    </message>
    <message>
        <source>Endereço de Rede:</source>
        <translation>IP Address:</translation>
    </message>
    <message>
        <source>Endereço de Rede</source>
        <translation>IP Address</translation>
    </message>
    <message>
        <source>Mascara de Sub-Rede:</source>
        <translation>Subnet Mask:</translation>
    </message>
    <message>
        <source>Mascara de Sub-Rede</source>
        <translation>Subnet Mask</translation>
    </message>
    <message>
        <source>Gateway Padrão:</source>
        <translation>Default Gateway:</translation>
    </message>
    <message>
        <source>Gateway Padrão</source>
        <translation>Default Gateway</translation>
    </message>
    <message>
        <source>Nome do módulo:</source>
        <translation>Module name:</translation>
    </message>
    <message>
        <source>Nome do módulo</source>
        <translation>Module name</translation>
    </message>
    <message>
        <source>Protocolo:</source>
        <translation>Protocol:</translation>
    </message>
    <message>
        <source>Protocolo</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>Porta de Rede:</source>
        <translation>Network Port:</translation>
    </message>
    <message>
        <source>Porta de Rede</source>
        <translation>Network port</translation>
    </message>
    <message>
        <source>Baud Rate:</source>
        <translation>Baud Rate:</translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>Configurar</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Mascara de Sub-Rede inválida: os bits da rede não são contíguos</source>
        <translation>Invalid subnet mask: the network bits are not contiguous</translation>
    </message>
    <message>
        <source>Mascara de Sub-Rede inválida: não deixa endereço para o dispositivo</source>
        <translation>Invalid subnet mask: it leaves no address for the device</translation>
    </message>
    <message>
        <source>Endereço de Rede inválido: é o endereço da própria rede</source>
        <translation>Invalid network address: it is the address of the network itself</translation>
    </message>
    <message>
        <source>Endereço de Rede inválido: é o endereço de broadcast da rede</source>
        <translation>Invalid network address: it is the broadcast address of the network</translation>
    </message>
    <message>
        <source>Endereço de Rede inválido: endereço reservado</source>
        <translation>Invalid network address: reserved address</translation>
    </message>
    <message>
        <source>Valor maior que 255</source>
        <translation>Value greater than 255</translation>
    </message>
    <message>
        <source>Porta reservada para uso interno</source>
        <translation>Port reserved for internal use</translation>
    </message>
    <message>
        <source>Porta fora da faixa permitida</source>
        <translation>Port out of the allowed range</translation>
    </message>
    <message>
        <source>O endereço %1 já está em uso por %2. Enviar mesmo assim?</source>
        <translation>The address %1 is already in use by %2. Send anyway?</translation>
    </message>
    <message>
        <source>%1 ficará fora da rede do PC (%2). Enviar mesmo assim?</source>
        <translation>%1 will be off the PC&apos;s network (%2). Send anyway?</translation>
    </message>
    <message>
        <source>MAC inválido: %1 não pode ser o endereço de um módulo</source>
        <translation>Invalid MAC: %1 cannot be a module&apos;s address</translation>
    </message>
    <message>
        <source>O gateway %1 está fora da rede do módulo (%2). Enviar mesmo assim?</source>
        <translation>The gateway %1 is outside the module&apos;s network (%2). Send anyway?</translation>
    </message>
    <message>
        <source>O gateway %1 é o próprio endereço do módulo. Enviar mesmo assim?</source>
        <translation>The gateway %1 is the module&apos;s own address. Send anyway?</translation>
    </message>
    <message>
        <source>O gateway %1 é o endereço de broadcast da rede do módulo. Enviar mesmo assim?</source>
        <translation>The gateway %1 is the broadcast address of the module&apos;s network. Send anyway?</translation>
    </message>
    <message>
        <source>O MAC %1 já está em uso por outro módulo da lista. Enviar mesmo assim?</source>
        <translation>The MAC %1 is already in use by another module in the list. Send anyway?</translation>
    </message>
    <message>
        <source>O MAC %1 responde de mais de um endereço (%2): a configuração chega a todos os dispositivos com esse MAC, que ficariam com o mesmo endereço. Enviar mesmo assim?</source>
        <translation>The MAC %1 answers from more than one address (%2): the configuration reaches every device with that MAC, and they would end up with the same address. Send anyway?</translation>
    </message>
    <message>
        <source>%1 ficará fora das redes do PC. Enviar mesmo assim?</source>
        <translation>%1 will be on none of the PC&apos;s networks. Send anyway?</translation>
    </message>
</context>
<context>
    <name>netvia::ui::TfrmNetvia</name>
    <message>
        <source>Falha ao atualizar: %1</source>
        <translation>Refresh failed: %1</translation>
    </message>
    <message>
        <source>Detalhes (reiniciando…)</source>
        <translation>Details (restarting…)</translation>
    </message>
    <message>
        <source>O módulo %1 não está na rede da placa por onde respondeu (%2): o RESET não chegaria a ele. Use &quot;Trazer para a rede do PC…&quot; primeiro.</source>
        <translation>Module %1 is not on the network of the card it answered on (%2): a RESET would not reach it. Use &quot;Bring onto the PC&apos;s network…&quot; first.</translation>
    </message>
    <message>
        <source>desconhecida</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>Procurando um endereço livre na rede %1…</source>
        <translation>Looking for a free address on network %1…</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Trazer para a rede do PC</source>
        <translation>Bring onto the PC&apos;s network</translation>
    </message>
    <message>
        <source>, %1 sem resposta</source>
        <translation>, %1 not answering</translation>
    </message>
    <message>
        <source>Atualizar a&amp;utomaticamente</source>
        <translation>Refresh a&amp;utomatically</translation>
    </message>
    <message>
        <source>Separador</source>
        <translation>Separator</translation>
    </message>
    <message>
        <source>O Netvia já está aberto neste computador (a porta UDP 2106 está em uso).</source>
        <translation>Netvia is already open on this PC (UDP port 2106 is in use).</translation>
    </message>
    <message>
        <source>&amp;Configuração</source>
        <translation>&amp;Configure</translation>
    </message>
    <message>
        <source>&amp;Sobre</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>Sai&amp;r</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>Barra de ferramentas</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>Atualizar a lista</source>
        <translation>Refresh the list</translation>
    </message>
    <message>
        <source>Configurar dispositivo</source>
        <translation>Configure device</translation>
    </message>
    <message>
        <source>Reiniciar o módulo</source>
        <translation>Restart the module</translation>
    </message>
    <message>
        <source>Abrir configurações no browser</source>
        <translation>Open settings in the browser</translation>
    </message>
    <message>
        <source>Informações do software</source>
        <translation>About this software</translation>
    </message>
    <message>
        <source>Sair</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Dispositivos</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Detalhes</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Endereço de Rede:</source>
        <translation>IP Address:</translation>
    </message>
    <message>
        <source>Mascara de Sub-Rede:</source>
        <translation>Subnet Mask:</translation>
    </message>
    <message>
        <source>Gateway Padrão:</source>
        <translation>Default Gateway:</translation>
    </message>
    <message>
        <source> Atualizar  </source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Configurar</source>
        <translation>Configure</translation>
    </message>
    <message>
        <source>   Reset     </source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Barra de status</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>Painel de status</source>
        <translation>Status panel</translation>
    </message>
    <message>
        <source>%1 módulo</source>
        <translation>%1 module</translation>
    </message>
    <message>
        <source>%1 módulos</source>
        <translation>%1 modules</translation>
    </message>
    <message>
        <source>, %1 MAC duplicado</source>
        <translation>, %1 duplicate MAC</translation>
    </message>
    <message>
        <source>, %1 MACs duplicados</source>
        <translation>, %1 duplicate MACs</translation>
    </message>
    <message>
        <source>este PC</source>
        <translation>this PC</translation>
    </message>
    <message>
        <source>, %1 fora da rede do PC</source>
        <translation>, %1 off the PC&apos;s network</translation>
    </message>
    <message>
        <source>, %1 endereço duplicado</source>
        <translation>, %1 duplicate address</translation>
    </message>
    <message>
        <source>, %1 endereços duplicados</source>
        <translation>, %1 duplicate addresses</translation>
    </message>
    <message>
        <source>Aguardando confirmação de %1…</source>
        <translation>Waiting for confirmation from %1…</translation>
    </message>
    <message>
        <source>%1 respondeu com outros valores: %2</source>
        <translation>%1 answered with other values: %2</translation>
    </message>
    <message>
        <source>%1 não respondeu em %2 s</source>
        <translation>%1 did not answer within %2 s</translation>
    </message>
    <message>
        <source>Reiniciando %1…</source>
        <translation>Restarting %1…</translation>
    </message>
    <message>
        <source>Módulo %1 respondeu novamente</source>
        <translation>Module %1 answered again</translation>
    </message>
    <message>
        <source>A escuta da porta UDP 2106 parou; nenhum módulo será ouvido até o programa ser reiniciado: %1</source>
        <translation>Listening on UDP port 2106 stopped; no module will be heard until the program is restarted: %1</translation>
    </message>
    <message>
        <source>Módulo %1 não reiniciou: respondeu o tempo todo</source>
        <translation>Module %1 did not restart: it answered all along</translation>
    </message>
    <message>
        <source>Módulo %1 não respondeu em %2 s</source>
        <translation>Module %1 did not answer within %2 s</translation>
    </message>
    <message>
        <source>;</source>
        <comment>CSV separator of the exported list</comment>
        <translation>,</translation>
    </message>
    <message>
        <source>captions</source>
        <comment>Header of the exported list: &quot;captions&quot; names the columns as the Portuguese windows do, &quot;keys&quot; by the keys scripts read</comment>
        <translation>keys</translation>
    </message>
    <message>
        <source>Exportar lista</source>
        <translation>Export list</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>JSON (*.json)</source>
        <translation>JSON (*.json)</translation>
    </message>
    <message>
        <source>Não foi possível gravar %1: %2</source>
        <translation>Could not write %1: %2</translation>
    </message>
    <message>
        <source>Não há endereço livre na rede %1</source>
        <translation>No free address on network %1</translation>
    </message>
    <message>
        <source>&amp;Atualizar</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message>
        <source>&amp;Configurar</source>
        <translation>&amp;Configure</translation>
    </message>
    <message>
        <source>&amp;Reiniciar</source>
        <translation>R&amp;estart</translation>
    </message>
    <message>
        <source>Abrir no &amp;navegador</source>
        <translation>Open in &amp;browser</translation>
    </message>
    <message>
        <source>C&amp;opiar</source>
        <translation>C&amp;opy</translation>
    </message>
    <message>
        <source>&amp;Exportar lista…</source>
        <translation>E&amp;xport list…</translation>
    </message>
    <message>
        <source>&amp;Filtrar…</source>
        <translation>&amp;Filter…</translation>
    </message>
    <message>
        <source>IP, MAC ou nome</source>
        <translation>IP, MAC or name</translation>
    </message>
    <message>
        <source>Filtrar</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Contagem</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>%1 de %2 módulo</source>
        <translation>%1 of %2 module</translation>
    </message>
    <message>
        <source>%1 de %2 módulos</source>
        <translation>%1 of %2 modules</translation>
    </message>
    <message>
        <source>%1: configuração confirmada</source>
        <translation>%1: configuration confirmed</translation>
    </message>
    <message>
        <source>Fora da rede do PC: não pode ser reiniciado. Use &quot;Trazer para a rede do PC…&quot; primeiro.</source>
        <translation>Off the PC&apos;s network: it cannot be restarted. Use &quot;Bring onto the PC&apos;s network…&quot; first.</translation>
    </message>
    <message>
        <source>Lista exportada para %1</source>
        <translation>List exported to %1</translation>
    </message>
    <message>
        <source>&amp;Trazer para a rede do PC…</source>
        <translation>Brin&amp;g onto the PC&apos;s network…</translation>
    </message>
    <message>
        <source>Testar co&amp;municação…</source>
        <translation>Test co&amp;mmunication…</translation>
    </message>
    <message>
        <source>Testar comunicação…</source>
        <translation>Test communication…</translation>
    </message>
    <message>
        <source>O endereço do módulo (%1) é o endereço de broadcast da sua rede: reiniciá-lo reiniciaria todos os módulos dessa rede.</source>
        <translation>The module&apos;s address (%1) is its network&apos;s broadcast address: restarting it would restart every module on that network.</translation>
    </message>
    <message>
        <source>O endereço do módulo (%1) é o endereço da sua rede: nenhum módulo o receberia.</source>
        <translation>The module&apos;s address (%1) is its network&apos;s own address: no module would receive it.</translation>
    </message>
    <message>
        <source>outro equipamento da rede, que não é um módulo (%1)</source>
        <translation>another device on the network that is no module (%1)</translation>
    </message>
</context>
</TS>
