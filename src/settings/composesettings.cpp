#include "settings/composesettings.h"

#include "core/codepage.h"
#include "core/hex.h"
#include "settings/inifile.h"

namespace velmora {

namespace {

const QByteArray Section("TfrmVelmoraMain");

} // namespace

ComposeSettings LoadComposeSettings(const TIniFile &ini, const ComposeSettings &current)
{
    ComposeSettings s;
    s.msgType = ini.ReadNumber(Section, "ComposeDataType", current.msgType);
    s.headerLength = ini.ReadNumber(Section, "ComposeHeaderLength", current.headerLength);
    s.message = TextBoxText(HexToStr(ini.ReadText(Section, "ComposeData", QByteArray())));
    s.headerSettings = ini.ReadFlag(Section, "HeaderSettings", current.headerSettings);
    s.previewFirst = ini.ReadFlag(Section, "PreviewFirst", current.previewFirst);
    s.splitReceived = ini.ReadFlag(Section, "SplitReceived", current.splitReceived);
    return s;
}

void SaveComposeSettings(TIniFile &ini, const ComposeSettings &settings)
{
    ini.WriteNumber(Section, "ComposeDataType", settings.msgType);
    ini.WriteNumber(Section, "ComposeHeaderLength", settings.headerLength);
    ini.WriteText(Section, "ComposeData", StrToHex(settings.message));
    ini.WriteFlag(Section, "HeaderSettings", settings.headerSettings);
    ini.WriteFlag(Section, "PreviewFirst", settings.previewFirst);
    ini.WriteFlag(Section, "SplitReceived", settings.splitReceived);
}

} // namespace velmora
