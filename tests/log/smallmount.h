#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>

// Full disks and read-only file systems, made real for a test: a small tmpfs on a folder, seen only by
// this process. EnterOwnMountNamespace() first (it needs root); the mount is gone when the test ends.
inline bool EnterOwnMountNamespace()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class SmallMount
{
public:
    SmallMount(const QString &folder, const QByteArray &options) : m_folder(QFile::encodeName(folder))
    {
        m_ok = QDir().mkpath(folder) && ::mount("velmora-test", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallMount()
    {
        if (m_ok)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallMount(const SmallMount &) = delete;
    SmallMount &operator=(const SmallMount &) = delete;
    bool ok() const { return m_ok; }
    bool remountReadOnly() { return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    QByteArray m_folder;
    bool m_ok = false;
};
