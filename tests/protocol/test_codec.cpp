#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <vector>

using namespace netvia;

namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A full reply: gateway 192.168.0.1, mask 255.255.255.0, MAC 00.0A.FF.3C.4D.5E,
// IP 192.168.0.50, 9600 baud, port 2101, firmware "105", TCP/IP, name "ABC" + spaces.
std::vector<std::uint8_t> SampleReply()
{
    auto reply = Bytes({192, 168, 0,    1,    255,  255,  255, 0,   0x00, 0x0A, 0xFF, 0x3C,
                        0x4D, 0x5E, 192, 168, 0,    50,   0x25, 0x80, 0x08, 0x35, '1', '0',
                        '5',  1,    'A', 'B', 'C',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' '});
    return reply;
}

} // namespace

TEST(StatusReply, DecodesEveryField)
{
    const TDevideInfo d = DecodeStatusReply(SampleReply());
    EXPECT_EQ(GatewayText(d), "192.168.0.1");
    EXPECT_EQ(MaskText(d), "255.255.255.0");
    EXPECT_EQ(IpText(d), "192.168.0.50");
    EXPECT_EQ(MacText(d), "00.0A.FF.3C.4D.5E");
    EXPECT_EQ(MacKey(d), "000AFF3C4D5E");
    EXPECT_EQ(d.BaudRate, "9600");
    EXPECT_EQ(d.ServerPort, "2101");
    EXPECT_EQ(FirmwareText(d), "1.05");
    EXPECT_EQ(d.Protocol, 1);
    EXPECT_EQ(d.Name, "ABC       ");
}

TEST(StatusReply, ShortAndLongDatagrams)
{
    auto reply = SampleReply();

    // Ends before the protocol byte: still a record, protocol 0, unreached fields zero.
    const TDevideInfo shortOne = DecodeStatusReply(std::span(reply).first(20));
    EXPECT_EQ(IpText(shortOne), "192.168.0.50");
    EXPECT_EQ(shortOne.BaudRate, "9600");
    EXPECT_EQ(shortOne.ServerPort, "0");
    EXPECT_EQ(shortOne.Protocol, 0);
    EXPECT_EQ(shortOne.Name, std::string(10, '\0'));

    // Bytes past the 36th are ignored.
    auto longer = reply;
    longer.insert(longer.end(), {'X', 'Y', 'Z', 'W'});
    EXPECT_EQ(DecodeStatusReply(longer), DecodeStatusReply(reply));

    // Nothing at all still decodes (stray traffic can create a row).
    EXPECT_EQ(MacKey(DecodeStatusReply({})), "000000000000");
}

TEST(StatusReply, NameKeepsEveryByteAndDisplayStopsAtNul)
{
    auto reply = SampleReply();
    const auto name = Bytes({'A', 0x07, 'B', 0x00, 'C', 0xE7, ' ', ' ', ' ', ' '});
    std::copy(name.begin(), name.end(), reply.begin() + wire::reply::Name);
    const TDevideInfo d = DecodeStatusReply(reply);
    EXPECT_EQ(d.Name.size(), 10u);
    EXPECT_EQ(d.Name[5], static_cast<char>(0xE7));
    EXPECT_EQ(DisplayName(d), "A B");
}

TEST(StatusReply, FirmwareFromCharacters)
{
    auto reply = SampleReply();
    reply[wire::reply::Firmware + 0] = '1';
    reply[wire::reply::Firmware + 1] = '2';
    reply[wire::reply::Firmware + 2] = '0';
    EXPECT_EQ(FirmwareText(DecodeStatusReply(reply)), "1.20");
}

TEST(StatusReply, EncodeIsTheInverseOfDecode)
{
    ModuleSettings s;
    s.gateway = {192, 168, 0, 1};
    s.mask = {255, 255, 255, 0};
    s.mac = {0x00, 0x0A, 0xFF, 0x3C, 0x4D, 0x5E};
    s.ip = {192, 168, 0, 50};
    s.baudRate = 9600;
    s.serverPort = 2101;
    s.firmware = {'1', '0', '5'};
    s.protocol = 1;
    s.name = {'A', 'B', 'C', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const auto encoded = EncodeStatusReply(s);
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), SampleReply());
}

namespace {

ChangeFields WorkedExample()
{
    ChangeFields f;
    f.currentMac = {"00", "1A", "2B", "3C", "4D", "5E"};
    f.gateway = {"192", "168", "0", "1"};
    f.mask = {"255", "255", "255", "0"};
    f.newMac = f.currentMac;
    f.ip = {"192", "168", "0", "50"};
    f.baudRate = "9600";
    f.serverPort = "2101";
    f.protocolIndex = 0;
    f.name = "ABC";
    return f;
}

} // namespace

TEST(Change, WorkedExampleIsExactly45Bytes)
{
    const auto bytes = BuildChange(WorkedExample());
    const auto expected = Bytes({'C',  'H',  'A',  'N',  'G',  'E',  0x00, 0x1A, 0x2B, 0x3C, 0x4D,
                                 0x5E, 0xC0, 0xA8, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x1A,
                                 0x2B, 0x3C, 0x4D, 0x5E, 0xC0, 0xA8, 0x00, 0x32, 0x25, 0x80, 0x08,
                                 0x35, 0x01, 'A',  'B',  'C',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',
                                 ' '});
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);

    const auto parsed = ParseChange(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->currentMac, (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(parsed->settings.serverPort, 2101);
}

TEST(Change, FieldEncoding)
{
    struct Case
    {
        const char *label;
        void (*edit)(ChangeFields &);
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"57600 baud", [](ChangeFields &f) { f.baudRate = "57600"; }, wire::change::BaudRate,
         Bytes({0xE1, 0x00})},
        {"trimmed texts", [](ChangeFields &f) { f.ip[3] = " 7\t"; }, wire::change::Ip + 3,
         Bytes({7})},
        {"low byte of an octet", [](ChangeFields &f) { f.gateway[0] = "300"; },
         wire::change::Gateway, Bytes({300 & 0xFF})},
        {"lowercase hex", [](ChangeFields &f) { f.newMac[1] = "ab"; }, wire::change::NewMac + 1,
         Bytes({0xAB})},
        {"UDP is index 1", [](ChangeFields &f) { f.protocolIndex = 1; }, wire::change::Protocol,
         Bytes({2})},
        {"ten-character name unchanged", [](ChangeFields &f) { f.name = "0123456789"; },
         wire::change::Name, Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})},
        {"name past ten is cut", [](ChangeFields &f) { f.name = "0123456789XY"; },
         wire::change::Name + 9, Bytes({'9'})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ChangeFields f = WorkedExample();
        c.edit(f);
        const auto bytes = BuildChange(f);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + long(c.offset),
                                            bytes.begin() + long(c.offset + c.bytes.size())),
                  c.bytes);
    }
}

TEST(Change, ConversionErrorsCarryTheUserMessage)
{
    struct Case
    {
        const char *label;
        void (*edit)(ChangeFields &);
        const char *message;
    };
    const Case cases[] = {
        {"empty octet", [](ChangeFields &f) { f.ip[2] = ""; }, "'' is not a valid integer value"},
        {"no baud rate", [](ChangeFields &f) { f.baudRate = ""; },
         "'' is not a valid integer value"},
        {"letters in the port", [](ChangeFields &f) { f.serverPort = " 21x1 "; },
         "'21x1' is not a valid integer value"},
        {"bad hex", [](ChangeFields &f) { f.newMac[5] = "G1"; }, "No Hex-Number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ChangeFields f = WorkedExample();
        c.edit(f);
        try {
            BuildChange(f);
            ADD_FAILURE() << "no error";
        } catch (const ConversionError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Change, ParseRejectsWhatIsNotAChange)
{
    auto bytes = BuildChange(WorkedExample());
    EXPECT_FALSE(ParseChange(std::span(bytes).first(44)).has_value());
    bytes[0] = 'X';
    EXPECT_FALSE(ParseChange(bytes).has_value());
    EXPECT_FALSE(ParseChange(AsBytes(wire::Setup)).has_value());
}

// Records are compared whole (a repeated reply, a changed module): a record rewritten with
// shorter texts must equal one decoded from scratch.
TEST(StatusReply, RewrittenRecordEqualsFreshOne)
{
    auto wide = SampleReply();
    wide[18] = 0xE1; // 57600 baud
    wide[19] = 0x00;
    wide[14] = 255;
    auto narrow = SampleReply();
    narrow[18] = 0x00; // 0 baud
    narrow[19] = 0x00;
    narrow[14] = 1;

    TDevideInfo record = DecodeStatusReply(wide);
    EXPECT_EQ(record.BaudRate, "57600");
    record = DecodeStatusReply(narrow);
    record.Ip[0] = "1";
    EXPECT_EQ(record, DecodeStatusReply(narrow));
    EXPECT_EQ(record.BaudRate, "0");
    EXPECT_EQ(IpText(record), "1.168.0.50");
}

TEST(FixedText, KeepsAtMostItsWidth)
{
    const NameText name = std::string_view("ABCDEFGHIJKL");
    EXPECT_EQ(name, "ABCDEFGHIJ");
    const NameText withNul = std::string_view("A\0B", 3);
    EXPECT_EQ(withNul.size(), 3u);
    EXPECT_EQ(withNul, std::string_view("A\0B", 3));
    EXPECT_NE(withNul, "A");
}

TEST(Change, EncodeFromNumbersMatchesTheDialogsTexts)
{
    // The worked example from numbers gives the same 45 bytes as from the dialog's texts, and
    // reading it back gives the numbers again.
    const auto fromTexts = BuildChange(WorkedExample());
    const auto parsed = ParseChange(fromTexts);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(EncodeChange(*parsed), fromTexts);

    // Bytes the dialog cannot type (a NUL in the name, protocol 0) travel unchanged.
    ChangeCommand odd = *parsed;
    odd.settings.name = {'a', ',', '"', '\0', 'b', ' ', ' ', ' ', ' ', ' '};
    odd.settings.protocol = 0;
    const auto reread = ParseChange(EncodeChange(odd));
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->currentMac, odd.currentMac);
    EXPECT_EQ(reread->settings, odd.settings);
}

TEST(StatusReply, SettingsAreWhatTheModuleEncoded)
{
    ModuleSettings s;
    s.gateway = {10, 0, 0, 254};
    s.mask = {255, 255, 0, 0};
    s.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    s.ip = {10, 0, 3, 4};
    s.baudRate = 57600;
    s.serverPort = 65000;
    s.firmware = {'2', '1', '0'};
    s.protocol = 2;
    s.name = {'\xE9', 'x', '\0', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(DecodeSettings(EncodeStatusReply(s)), s);

    // A short datagram reads as zeros where it ends, as DecodeStatusReply reads it.
    const auto reply = EncodeStatusReply(s);
    const ModuleSettings cut = DecodeSettings(std::span(reply).first(20));
    EXPECT_EQ(cut.ip, s.ip);
    EXPECT_EQ(cut.serverPort, 0);
    EXPECT_EQ(cut.name, (std::array<char, wire::NameLength>{}));
}
