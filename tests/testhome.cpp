// Linked into every test: the test runs with a home and XDG folders of its own, made afresh for the run and
// removed at its end, so no test reads or writes the user's settings or ~/.cache/velmora, and no run sees
// what an earlier one left. Qt's test mode puts the settings file in that home too.
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

constexpr char SharedVariable[] = "VELMORA_TEST_HOME";
// Followed by the test's process id: velmora-test-<pid>-XXXXXX.
constexpr char Prefix[] = "velmora-test-";

class TestHome
{
public:
    TestHome()
        : m_owner(::getpid())
    {
        // A test that runs itself as a child (to kill it half way, say) shares its home with the child.
        if (const char *shared = std::getenv(SharedVariable); shared && std::filesystem::is_directory(shared)) {
            QStandardPaths::setTestModeEnabled(true);
            return;
        }
        const char *tmp = std::getenv("TMPDIR");
        const std::string temp = tmp && *tmp ? tmp : "/tmp";
        removeHomesOfDeadTests(temp);
        std::string folder = temp + "/" + Prefix + std::to_string(m_owner) + "-XXXXXX";
        if (!::mkdtemp(folder.data())) {
            std::perror("velmora tests: no temporary home");
            std::abort();
        }
        m_folder = folder;
        ::setenv(SharedVariable, folder.c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        for (const auto &[name, sub] : {std::pair {"XDG_CONFIG_HOME", "/.config"}, std::pair {"XDG_CACHE_HOME", "/.cache"},
                                        std::pair {"XDG_DATA_HOME", "/.local/share"},
                                        std::pair {"XDG_STATE_HOME", "/.local/state"}}) {
            std::filesystem::create_directories(folder + sub);
            ::setenv(name, (folder + sub).c_str(), 1);
        }
        QStandardPaths::setTestModeEnabled(true);
        // The settings file's folder is there from the start, as the folder beside an executable is.
        std::filesystem::create_directories(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/velmora");
    }
    ~TestHome()
    {
        // Only the process that made the home removes it; a forked child that exits must not take it away.
        if (m_folder.empty() || ::getpid() != m_owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // A test that crashed or was killed never removed its home; the next test start does, once the
    // process named in the folder's name is gone.
    static void removeHomesOfDeadTests(const std::string &temp)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(Prefix, 0) != 0)
                continue;
            char *after = nullptr;
            const long pid = std::strtol(name.c_str() + std::strlen(Prefix), &after, 10);
            if (pid > 0 && *after == '-' && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
                std::error_code ignored;
                std::filesystem::remove_all(it->path(), ignored);
            }
        }
    }

    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

private:
    pid_t m_owner;
    std::string m_folder;
};

const TestHome home;

} // namespace
