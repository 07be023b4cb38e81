#pragma once

#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The settings file the tests use (in the test's own home), read and written whole, as a hand edit would.
inline QByteArray fileText()
{
    QFile f(velmora::SettingsFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool setFileText(const QByteArray &text)
{
    QFile f(velmora::SettingsFilePath());
    return QDir().mkpath(QFileInfo(f).absolutePath()) && f.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && f.write(text) == text.size();
}
