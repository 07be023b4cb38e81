/*
 * Maps the main window's compose settings to keys of one settings section and back, and converts a
 * checksum choice to colon-separated text and back. Loading falls back to the caller's current
 * value for each key except the message. Saving issues one write per key through the file object.
 * Checksum text is read leniently: a part that does not parse falls back to the defaults or to no
 * checksum, so a damaged key never stops loading.
 */
#include "settings/composesettings.h"

#include "core/hex.h"
#include "core/inttext.h"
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
    // The message does not fall back to current: a missing or empty key decodes an empty text.
    s.message = HexToStr(ini.ReadText(Section, "ComposeData", QByteArray()));
    s.options.HeaderPerLine = ini.ReadFlag(Section, "HeaderSettings", current.options.HeaderPerLine);
    s.options.PreviewFirst = ini.ReadFlag(Section, "PreviewFirst", current.options.PreviewFirst);
    s.splitReceived = ini.ReadFlag(Section, "SplitReceived", current.splitReceived);
    s.options.Checksum = ReadChecksumSetting(ini.ReadText(Section, "Checksum", QByteArray()), current.options.Checksum);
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
    // The key is skipped while the choice equals a default-constructed ChecksumChoice and the file
    // has no Checksum value yet; once present, it keeps being rewritten, even back to the default.
    if (settings.options.Checksum != ChecksumChoice() || !ini.ReadText(Section, "Checksum", QByteArray()).isEmpty())
        ini.WriteText(Section, "Checksum", ChecksumSettingText(settings.options.Checksum, true));
}

QByteArray ChecksumSettingText(const ChecksumChoice &choice, bool withCustom)
{
    QByteArray text = IntToStr(choice.kind) + ':' + IntToStr(choice.order);
    if (withCustom) {
        const CrcParams &p = choice.custom;
        // Hex in capitals with no prefix or padding, flags as 1 or 0; e.g. width 16 and poly
        // 0x8005 give "16:8005" in those places.
        text += ':' + IntToStr(p.width) + ':' + QByteArray::number(p.poly, 16).toUpper() + ':'
            + QByteArray::number(p.init, 16).toUpper() + ':' + (p.refin ? '1' : '0') + ':' + (p.refout ? '1' : '0')
            + ':' + QByteArray::number(p.xorout, 16).toUpper();
    }
    return text;
}

ChecksumChoice ReadChecksumSetting(const QByteArray &text, const ChecksumChoice &defaults)
{
    if (text.isEmpty())
        return defaults;
    const QList<QByteArray> parts = text.split(':');
    ChecksumChoice c = defaults;
    const qint32 kind = StrToIntDef(parts.at(0), NoChecksum);
    // Both bounds are exclusive, so NoChecksum, a negative kind, ChecksumKindCount or above, and a
    // part that is not a number all end as NoChecksum.
    c.kind = kind > NoChecksum && kind < ChecksumKindCount ? int(kind) : int(NoChecksum);
    const qint32 order = parts.size() > 1 ? StrToIntDef(parts.at(1), -1) : -1;
    c.order = order == HighByteFirst || order == LowByteFirst ? int(order) : int(DefaultChecksumOrder(c.kind));
    // With any count other than eight parts, defaults.custom is kept; the kind and order read
    // above still apply.
    if (parts.size() != 8)
        return c;
    const qint32 width = StrToIntDef(parts.at(2), 0);
    bool polyOk = false, initOk = false, xoroutOk = false;
    const quint32 poly = parts.at(3).toUInt(&polyOk, 16);
    const quint32 init = parts.at(4).toUInt(&initOk, 16);
    const quint32 xorout = parts.at(7).toUInt(&xoroutOk, 16);
    // The dialog offers these widths only; a value wider than its width is not one the dialog could show.
    const quint32 mask = width == 32 ? 0xFFFFFFFFu : (1u << qBound(0, width, 31)) - 1;
    // E.g. "12:1:16:18005:FFFF:1:1:0": the mask is 0xFFFF and poly 0x18005 has a bit above it, so
    // custom stays as in defaults. qBound keeps the shift defined for widths refused here anyway.
    if ((width != 8 && width != 16 && width != 32) || !polyOk || !initOk || !xoroutOk || ((poly | init | xorout) & ~mask) != 0)
        return c;
    // Only the exact text 1 sets refin or refout; anything else reads as false.
    c.custom = {int(width), poly, init, parts.at(5) == "1", parts.at(6) == "1", xorout};
    return c;
}

} // namespace velmora
