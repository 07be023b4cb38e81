#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

namespace velmora {

// Base of the errors our handlers raise; the message is shown in the error box.
class Error : public std::exception
{
public:
    explicit Error(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

class ESocketError : public Error { using Error::Error; };
class EFCreateError : public Error { using Error::Error; };
class EWriteError : public Error { using Error::Error; };
class EIniFileException : public Error { using Error::Error; };

// The text of the error box: a "." is appended when the last character sorts after ".".
QString ErrorBoxText(const QString &message);

// Where guarded handlers report what they caught; the GUI installs the error box here.
using ErrorReporter = std::function<void(const QString &message)>;
void SetErrorReporter(ErrorReporter reporter);
void ReportError(const QString &message);

// Runs one handler body; an error it raises is reported and the program goes on.
template <typename F>
void RunGuarded(F &&body)
{
    try {
        body();
    } catch (const Error &e) {
        ReportError(e.message());
    } catch (const std::exception &e) {
        ReportError(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace velmora
