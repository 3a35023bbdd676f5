#include "protocol/DeviceInfo.h"

namespace netvia {

namespace {

template <typename Text, std::size_t N>
std::string Join(const std::array<Text, N> &parts, std::string_view separator)
{
    std::string text;
    text.reserve(N * (Text::Capacity + separator.size()));
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += separator;
        text += parts[i].view();
    }
    return text;
}

} // namespace

std::string IpText(const TDevideInfo &device)
{
    return Join(device.Ip, ".");
}
std::string MaskText(const TDevideInfo &device)
{
    return Join(device.Mask, ".");
}
std::string GatewayText(const TDevideInfo &device)
{
    return Join(device.Gateway, ".");
}
std::string MacText(const TDevideInfo &device)
{
    return Join(device.Mac, ".");
}
std::string MacKey(const TDevideInfo &device)
{
    return Join(device.Mac, "");
}

std::string FirmwareText(const TDevideInfo &device)
{
    const auto &f = device.Firmware;
    std::string text(f[0].view());
    text += '.';
    text += f[1].view();
    text += f[2].view();
    return text;
}

std::string ShownText(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        if (c == '\0')
            break;
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
        shown.push_back(control ? ' ' : c);
    }
    return shown;
}

std::string DisplayName(const TDevideInfo &device)
{
    return ShownText(device.Name);
}

std::string DisplayFirmware(const TDevideInfo &device)
{
    return ShownText(FirmwareText(device));
}

} // namespace netvia
