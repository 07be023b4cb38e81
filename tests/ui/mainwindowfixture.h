#pragma once

#include "core/errors.h"
#include "net/clientsocket.h"
#include "settings/settingspath.h"
#include "ui/UMain.h"

#include <QFile>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// A fresh main window on the offscreen platform with the error reports it makes, and its connection to a
// loopback server. The functions verify as they go: check QTest::currentTestFailed() after each.
struct MainWindowFixture {
    std::unique_ptr<velmora::TfrmVelmoraMain> window;
    QStringList errors;

    // Starts from no settings file, so each test sees the defaults.
    void open(velmora::TfrmConnect *connect = nullptr, velmora::TfrmConfirmationBeforeSend *confirmation = nullptr,
              velmora::TfrmAbout *about = nullptr)
    {
        QFile::remove(velmora::SettingsFilePath());
        errors.clear();
        velmora::SetErrorReporter([this](const QString &message) { errors.append(message); });
        show(connect, confirmation, about);
    }

    // A new window over the settings file as it stands, as a restart of the program sees it.
    void show(velmora::TfrmConnect *connect = nullptr, velmora::TfrmConfirmationBeforeSend *confirmation = nullptr,
              velmora::TfrmAbout *about = nullptr)
    {
        window = std::make_unique<velmora::TfrmVelmoraMain>();
        window->setDialogs(connect, confirmation, about);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void close()
    {
        window.reset();
        QFile::remove(velmora::SettingsFilePath());
    }

    // Connects the window to `server`, listening on a fresh loopback port; the server's end waits in
    // server.nextPendingConnection().
    void connectTo(QTcpServer &server)
    {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        window->socket()->setHost(QStringLiteral("127.0.0.1"));
        window->socket()->setPort(server.serverPort());
        window->socket()->BeginConnect();
        QTRY_VERIFY(window->socket()->IsConnected() && server.hasPendingConnections());
    }
};
