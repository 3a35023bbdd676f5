"""A lab of sites for the collection's tests and benchmark: a controller namespace and site
namespaces, each site linked to the controller and to its own module segment, where netvia-sim
answers; sshd runs in each site namespace with the lab's own config, host key and authorized key,
all in the lab's temporary folder. The controller has no route to any module segment: only SSH
reaches the sites, as across a plant's routers.

Needs root, and runs only inside a private network namespace (as the test command starts every
test), like the other lab tests."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
LAB = os.path.join(REPO, 'tools', 'lab', 'netvia-lab')
COLLECTIONS = os.path.join(REPO, 'ansible')
PLAYBOOKS = os.path.join(COLLECTIONS, 'ansible_collections', 'quobit', 'netvia', 'playbooks')
SSH_PORT = 2222


def require_private_network_namespace():
    """Refuses to run where a datagram could reach a real network: in the machine's own
    namespace, or one with a default route or any link other than loopback and veth."""
    own = os.stat('/proc/self/ns/net')
    try:
        init = os.stat('/proc/1/ns/net')
        same = (own.st_ino, own.st_dev) == (init.st_ino, init.st_dev)
    except OSError:
        same = False
    links = json.loads(subprocess.run(['ip', '-d', '-j', 'link', 'show'], check=True,
                                      capture_output=True, text=True).stdout)
    foreign = [l['ifname'] for l in links if l['ifname'] != 'lo'
               and l.get('linkinfo', {}).get('info_kind') != 'veth']
    routes = subprocess.run(['ip', 'route', 'show', 'default'], check=True, capture_output=True,
                            text=True).stdout.strip()
    if same or foreign or routes:
        sys.stderr.write('refusing to run: this process is not in a private network namespace of '
                         "the project's own (it sees a real network link or a default route).\n"
                         'Run the suite with scripts/test.sh, which starts everything inside one.\n')
        sys.exit(77)


def run(*argv, **kwargs):
    kwargs.setdefault('check', True)
    return subprocess.run([str(a) for a in argv], **kwargs)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError('timed out waiting for ' + what)
        time.sleep(0.05)


class Site:
    def __init__(self, lab, index, name, sim_options):
        self.lab = lab
        self.index = index
        self.name = name  # the inventory hostname
        self.lab_name = '%s-s%d' % (lab.name, index)
        self.namespace = self.lab_name + '-pc'  # the site host
        self.segment = self.lab_name + '-lan0'
        self.address = '10.98.%d.2' % (index + 1)  # on the controller's link
        self.directory = os.path.join(lab.directory, name)
        self.sim_log = os.path.join(self.directory, 'sim.log')
        self.sim_options = sim_options
        os.makedirs(os.path.join(self.directory, 'state'))


class SiteLab:
    """with SiteLab(cli, sim, [(name, sim options), ...]) as lab: ..."""

    def __init__(self, cli, sim, sites, pc_cidr='192.168.10.1/24'):
        self.cli = os.path.abspath(cli)
        self.sim = os.path.abspath(sim)
        self.name = 'nvans%d' % os.getpid()
        self.directory = tempfile.mkdtemp(prefix=self.name + '.')
        self.controller = self.name + '-ctl'
        self.pc_cidr = pc_cidr
        self.sites = [Site(self, i, name, options) for i, (name, options) in enumerate(sites)]
        self.processes = []

    # --- making and removing ------------------------------------------------------------------

    def __enter__(self):
        try:
            self._up()
        except BaseException:
            self._down()
            raise
        return self

    def __exit__(self, *exc):
        self._down()
        if not os.environ.get('NETVIA_KEEP_LAB'):
            shutil.rmtree(self.directory, ignore_errors=True)

    def _up(self):
        d = self.directory
        # Every site host finds netvia-cli on its PATH, as an installed one would be.
        os.makedirs(os.path.join(d, 'bin'))
        os.symlink(self.cli, os.path.join(d, 'bin', 'netvia-cli'))
        run('ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'netvia-lab-controller',
            '-f', os.path.join(d, 'id_ed25519'))
        shutil.copy(os.path.join(d, 'id_ed25519.pub'), os.path.join(d, 'authorized_keys'))
        os.makedirs('/run/sshd', mode=0o755, exist_ok=True)  # sshd's privilege separation

        run('ip', 'netns', 'add', self.controller)
        run('ip', '-n', self.controller, 'link', 'set', 'lo', 'up')
        known_hosts = []
        for site in self.sites:
            run(LAB, 'up', site.lab_name, self.pc_cidr)
            up = 'up%d' % site.index
            run('ip', '-n', self.controller, 'link', 'add', up, 'type', 'veth', 'peer', 'name',
                'uplink', 'netns', site.namespace)
            run('ip', '-n', self.controller, 'addr', 'add', '10.98.%d.1/24' % (site.index + 1),
                'dev', up)
            run('ip', '-n', self.controller, 'link', 'set', up, 'up')
            run('ip', '-n', site.namespace, 'addr', 'add', site.address + '/24', 'dev', 'uplink')
            run('ip', '-n', site.namespace, 'link', 'set', 'uplink', 'up')
            self._start_sim(site)
            known_hosts.append(self._start_sshd(site))
        with open(os.path.join(d, 'known_hosts'), 'w') as f:
            f.write(''.join(known_hosts))
        self._write_inventory()
        for site in self.sites:
            wait_for(lambda: self.controller_exec(
                ['bash', '-c', 'exec 3<>/dev/tcp/%s/%d' % (site.address, SSH_PORT)],
                check=False, capture_output=True).returncode == 0, 10, 'sshd of ' + site.name)

    def _start_sim(self, site, extra=()):
        options = list(site.sim_options) + list(extra)
        first, count = '192.168.0.100', 1
        for key, value in zip(options, options[1:]):
            if key == '--ip':
                first = value
            elif key == '--count':
                count = int(value)
        if count <= 256:
            run(LAB, 'modules', site.lab_name, '0', first, count)
        ready = os.path.join(site.directory, 'sim.ready')
        if os.path.exists(ready):
            os.unlink(ready)
        process = subprocess.Popen(['ip', 'netns', 'exec', site.segment, self.sim] + options +
                                   ['--log', site.sim_log, '--ready', ready])
        self.processes.append(process)
        site.sim_process = process
        wait_for(lambda: os.path.exists(ready), 10, 'the simulator of ' + site.name)

    def start_clone(self, site, ip, mac):
        """Another simulated module on the site's segment, at ip, answering with mac (a cloned
        module when another has it); its CHANGEs are counted with the site's."""
        run(LAB, 'modules', site.lab_name, '0', ip, 1)
        ready = os.path.join(site.directory, 'clone.ready')
        site.clone_log = os.path.join(site.directory, 'clone.log')
        process = subprocess.Popen(['ip', 'netns', 'exec', site.segment, self.sim, '--count', '1',
                                    '--ip', ip, '--mac', mac, '--log', site.clone_log,
                                    '--ready', ready])
        self.processes.append(process)
        wait_for(lambda: os.path.exists(ready), 10, 'the clone on ' + site.name)
        return process

    def restart_sim(self, site, extra=(), clear_log=False):
        """A fresh simulator on the site's segment (its modules as they were at the start)."""
        site.sim_process.terminate()
        site.sim_process.wait(10)
        if clear_log and os.path.exists(site.sim_log):
            os.unlink(site.sim_log)
        self._start_sim(site, extra)

    def _start_sshd(self, site):
        d = site.directory
        key = os.path.join(d, 'host_key')
        run('ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', site.name, '-f', key)
        config = os.path.join(d, 'sshd_config')
        with open(config, 'w') as f:
            f.write('\n'.join([
                'ListenAddress %s:%d' % (site.address, SSH_PORT),
                'HostKey ' + key,
                'PidFile ' + os.path.join(d, 'sshd.pid'),
                'AuthorizedKeysFile ' + os.path.join(self.directory, 'authorized_keys'),
                'PermitRootLogin prohibit-password',
                'PasswordAuthentication no',
                'KbdInteractiveAuthentication no',
                'UsePAM no',
                'StrictModes no',
                'PrintMotd no',
                'Subsystem sftp internal-sftp',
                # The site's own state directory (apply's journals) and netvia-cli on PATH.
                'SetEnv XDG_STATE_HOME=%s PATH=%s:/usr/sbin:/usr/bin:/sbin:/bin'
                % (os.path.join(d, 'state'), os.path.join(self.directory, 'bin')),
                '']))
        process = subprocess.Popen(['ip', 'netns', 'exec', site.namespace, '/usr/sbin/sshd',
                                    '-D', '-f', config, '-E', os.path.join(d, 'sshd.log')])
        self.processes.append(process)
        with open(key + '.pub') as f:
            return '[%s]:%d %s' % (site.address, SSH_PORT, ' '.join(f.read().split()[:2])) + '\n'

    def _write_inventory(self):
        d = self.directory
        lines = ['[netvia_sites]']
        for site in self.sites:
            lines.append('%s ansible_host=%s ansible_remote_tmp=%s' % (
                site.name, site.address, os.path.join(site.directory, 'remote-tmp')))
        lines += [
            '', '[netvia_sites:vars]',
            'ansible_port=%d' % SSH_PORT,
            'ansible_user=root',
            'ansible_ssh_private_key_file=' + os.path.join(d, 'id_ed25519'),
            'ansible_ssh_common_args=-F /dev/null -o UserKnownHostsFile=%s '
            '-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes' % os.path.join(d, 'known_hosts'),
            'ansible_python_interpreter=/usr/bin/python3',
            '']
        self.inventory = os.path.join(d, 'inventory.ini')
        with open(self.inventory, 'w') as f:
            f.write('\n'.join(lines))

    def _down(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        # What runs on in the lab's namespaces (ssh's connection masters, sessions) ends with them.
        namespaces = [self.controller] + [s.namespace for s in self.sites] + \
                     [s.segment for s in self.sites]
        for ns in namespaces:
            pids = subprocess.run(['ip', 'netns', 'pids', ns], capture_output=True,
                                  text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGTERM)
                except (OSError, ValueError):
                    pass
        for site in self.sites:
            subprocess.run([LAB, 'down', site.lab_name], check=False)
        subprocess.run(['ip', 'netns', 'del', self.controller], check=False,
                       stderr=subprocess.DEVNULL)

    # --- using ----------------------------------------------------------------------------------

    def controller_exec(self, argv, **kwargs):
        return run('ip', 'netns', 'exec', self.controller, *argv, **kwargs)

    def ansible_environment(self):
        d = self.directory
        env = dict(os.environ)
        env.update({
            'ANSIBLE_COLLECTIONS_PATH': COLLECTIONS,
            'ANSIBLE_CONFIG': os.path.join(d, 'no-ansible.cfg'),
            'ANSIBLE_HOME': os.path.join(d, 'ansible-home'),
            'ANSIBLE_LOCAL_TEMP': os.path.join(d, 'ansible-local'),
            # Tasks delegated to the controller run there as on any host.
            'ANSIBLE_REMOTE_TMP': os.path.join(d, 'ansible-remote'),
            'ANSIBLE_SSH_CONTROL_PATH_DIR': os.path.join(d, 'cp'),
            'ANSIBLE_PIPELINING': 'true',
            'ANSIBLE_HOST_KEY_CHECKING': 'true',
            'ANSIBLE_RETRY_FILES_ENABLED': 'false',
            'ANSIBLE_NOCOLOR': '1',
            'ANSIBLE_FORCE_COLOR': '0',
            'ANSIBLE_PYTHON_INTERPRETER': '/usr/bin/python3',
            'ANSIBLE_LOCALHOST_WARNING': 'false',
            'ANSIBLE_INVENTORY_UNPARSED_WARNING': 'false',
            'ANSIBLE_DEPRECATION_WARNINGS': 'false',
            'PATH': '/usr/sbin:/usr/bin:/sbin:/bin',
        })
        return env

    def playbook(self, path, *extra, check=False, environment=None, **extra_vars):
        """ansible-playbook in the controller namespace; returns the finished process."""
        argv = ['/usr/bin/ansible-playbook', '-i', self.inventory, path]
        for key, value in extra_vars.items():
            argv += ['-e', json.dumps({key: value})]
        argv += list(extra)
        env = self.ansible_environment()
        env.update(environment or {})
        process = self.controller_exec(argv, check=False, capture_output=True, text=True,
                                       env=env, cwd=self.directory)
        if check and process.returncode != 0:
            raise AssertionError('ansible-playbook %s failed (%d):\n%s\n%s' % (
                path, process.returncode, process.stdout, process.stderr))
        return process

    def start_playbook(self, path, *extra, environment=None, **extra_vars):
        """ansible-playbook in the controller namespace, left running in a process group of its
        own (as a terminal's Ctrl+C reaches it); returns the process."""
        argv = ['/usr/bin/ansible-playbook', '-i', self.inventory, path]
        for key, value in extra_vars.items():
            argv += ['-e', json.dumps({key: value})]
        argv += list(extra)
        env = self.ansible_environment()
        env.update(environment or {})
        return subprocess.Popen(['ip', 'netns', 'exec', self.controller] + argv,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=env, cwd=self.directory, start_new_session=True)

    def start_listener(self, port=2102):
        """Every datagram to UDP port PORT that reaches the controller (a site host's broadcast
        out of the card SSH arrives on): one hex line each in the returned file."""
        path = os.path.join(self.directory, 'controller-heard-%d.log' % port)
        ready = path + '.ready'
        code = ('import socket, sys\n'
                's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n'
                's.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n'
                's.bind(("0.0.0.0", %d))\n'
                'open(sys.argv[2], "w").close()\n'
                'with open(sys.argv[1], "a") as f:\n'
                '    while True:\n'
                '        data, peer = s.recvfrom(2048)\n'
                '        f.write("%%s %%s\\n" %% (peer[0], data[:6].hex()))\n'
                '        f.flush()\n' % port)
        process = subprocess.Popen(['ip', 'netns', 'exec', self.controller, sys.executable, '-c',
                                    code, path, ready])
        self.processes.append(process)
        wait_for(lambda: os.path.exists(ready), 10, 'the controller\'s listener')
        return path

    def netvia_processes(self, site):
        """netvia-cli processes running on the site host."""
        pids = subprocess.run(['ip', 'netns', 'pids', site.namespace], capture_output=True,
                              text=True).stdout.split()
        found = []
        for pid in pids:
            try:
                with open('/proc/%s/cmdline' % pid, 'rb') as f:
                    argv = f.read().split(b'\0')
            except OSError:
                continue
            if argv and os.path.basename(argv[0]) == b'netvia-cli':
                found.append(int(pid))
        return found

    def changes(self, site):
        """The CHANGEs a site's simulator heard: MAC -> how many."""
        counts = {}
        for log in (site.sim_log, getattr(site, 'clone_log', None)):
            if log and os.path.exists(log):
                self._count_changes(log, counts)
        return counts

    @staticmethod
    def _count_changes(log, counts):
        with open(log) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 4 or not fields[3].startswith('4348414E4745'):
                    continue
                mac = ':'.join(fields[3][i:i + 2] for i in range(12, 24, 2))
                counts[mac] = counts.get(mac, 0) + 1
        return counts
