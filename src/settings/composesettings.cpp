#include "settings/composesettings.h"

#include "core/hex.h"
#include "settings/inifile.h"

namespace velmora {

namespace {

const QByteArray Section("TfrmVelmoraMain");

} // namespace

MainWindowSettings LoadComposeSettings(const TIniFile &ini, const MainWindowSettings &current)
{
    MainWindowSettings s;
    s.options.MsgType = ini.ReadNumber(Section, "ComposeDataType", current.options.MsgType);
    s.options.HeaderMode = ini.ReadNumber(Section, "ComposeHeaderLength", current.options.HeaderMode);
    s.message = HexToStr(ini.ReadText(Section, "ComposeData", QByteArray()));
    s.options.HeaderPerLine = ini.ReadFlag(Section, "HeaderSettings", current.options.HeaderPerLine);
    s.options.PreviewFirst = ini.ReadFlag(Section, "PreviewFirst", current.options.PreviewFirst);
    s.splitReceived = ini.ReadFlag(Section, "SplitReceived", current.splitReceived);
    return s;
}

void SaveComposeSettings(TIniFile &ini, const MainWindowSettings &settings)
{
    ini.WriteNumber(Section, "ComposeDataType", settings.options.MsgType);
    ini.WriteNumber(Section, "ComposeHeaderLength", settings.options.HeaderMode);
    ini.WriteText(Section, "ComposeData", StrToHex(settings.message));
    ini.WriteFlag(Section, "HeaderSettings", settings.options.HeaderPerLine);
    ini.WriteFlag(Section, "PreviewFirst", settings.options.PreviewFirst);
    ini.WriteFlag(Section, "SplitReceived", settings.splitReceived);
}

} // namespace velmora
