#include "app/options.h"
#include "library/memorysettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using app::ChatSetup;
using app::CommandLine;
using app::Options;

namespace {

const QString kFingerprint =
    QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");

CommandLine parse(const QStringList& args, Options& options, QString& error) {
    return app::parseCommandLine(args, options, error);
}

TEST(CommandLine, ReadsTheIrcOptions) {
    Options o;
    QString error;
    ASSERT_EQ(parse({"--console", "--irc", "ircs://irc.example.net/%23room", "--nick", "Carl",
                     "--irc-account", "carl", "--irc-password-file", "/x/pw", "--irc-fingerprint",
                     kFingerprint},
                    o, error),
              CommandLine::Run)
        << error.toStdString();
    EXPECT_TRUE(o.console);
    EXPECT_EQ(o.ircUrl, "ircs://irc.example.net/%23room");
    EXPECT_EQ(o.nick, "Carl");
    EXPECT_EQ(o.ircAccount, "carl");
    EXPECT_EQ(o.ircPasswordFile, "/x/pw");
    EXPECT_EQ(o.ircFingerprint.toHex(), kFingerprint.toLower().toLatin1());
}

TEST(CommandLine, RefusesWhatCannotBeRight) {
    struct Case {
        QStringList args;
        CommandLine result;
        const char* errorHas;
    };
    const Case cases[] = {
        {{"--irc", "http://example.net/room"}, CommandLine::Malformed, "--irc"},
        {{"--irc", "irc://"}, CommandLine::Malformed, "--irc"},
        {{"--irc", "irc://example.net:99999/room"}, CommandLine::Malformed, "--irc"},
        {{"--irc-fingerprint", "abc"}, CommandLine::Malformed, "64 hex digits"},
        {{"--irc-fingerprint", kFingerprint.left(62) + "zz"},
         CommandLine::Malformed,
         "fingerprint"},
        {{"--irc-fingerprint", kFingerprint + "00"}, CommandLine::Malformed, "fingerprint"},
        {{"--irc"}, CommandLine::Misused, "needs a value"},
        {{"--listen", "http://example.net:8000/live"}, CommandLine::Malformed, "--listen"},
        {{"--listen", "icecast://source:secret@example.net/live"},
         CommandLine::Malformed,
         "may not hold a password"},
        {{"--listen-fingerprint", "abc"}, CommandLine::Malformed, "--listen-fingerprint"},
        {{"--listen-password", "secret"}, CommandLine::Misused, "unknown option"},
        {{"--irc-password", "secret"}, CommandLine::Misused, "unknown option"},
        {{"--help"}, CommandLine::Help, ""},
    };
    for (const Case& c : cases) {
        Options o;
        QString error;
        EXPECT_EQ(parse(c.args, o, error), c.result) << c.args.join(' ').toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("secret")));
    }
}

// Each way a GNU-style program takes its options.
TEST(CommandLine, TakesEveryOptionForm) {
    struct Case {
        QStringList args;
        CommandLine result;
        const char* nick;     // what --nick set, when the line runs
        const char* errorHas; // when it does not
    };
    const Case cases[] = {
        {{"--nick", "carl"}, CommandLine::Run, "carl", ""},
        {{"--nick=carl"}, CommandLine::Run, "carl", ""},
        {{"--nick=carl=x y"}, CommandLine::Run, "carl=x y", ""},
        {{"--nick="}, CommandLine::Run, "", ""},
        {{"--nick", "-"}, CommandLine::Run, "-", ""},
        {{"--nick=ann", "--nick", "carl"}, CommandLine::Run, "carl", ""},
        {{"--nick", "carl", "--"}, CommandLine::Run, "carl", ""},
        {{"--"}, CommandLine::Run, "", ""},
        {{"--", "--nick", "carl"}, CommandLine::Misused, "", "unexpected argument --nick"},
        {{"carl"}, CommandLine::Misused, "", "unexpected argument carl"},
        {{"--nick"}, CommandLine::Misused, "", "--nick needs a value"},
        {{"--console=yes"}, CommandLine::Misused, "", "--console takes no value"},
        {{"--bogus=secret"}, CommandLine::Misused, "", "unknown option --bogus"},
        {{"-x"}, CommandLine::Misused, "", "unknown option -x"},
        {{"-h"}, CommandLine::Help, "", ""},
        {{"--help", "--bogus"}, CommandLine::Help, "", ""},
        {{"--nick", "carl", "--version"}, CommandLine::Version, "", ""},
        {{"--irc=irc://"}, CommandLine::Malformed, "", "--irc"},
    };
    for (const Case& c : cases) {
        Options o;
        QString error;
        const std::string line = c.args.join(' ').toStdString();
        EXPECT_EQ(parse(c.args, o, error), c.result) << line;
        if (c.result == CommandLine::Run) {
            EXPECT_EQ(o.nick, QString::fromUtf8(c.nick)) << line;
            EXPECT_TRUE(error.isEmpty()) << line << ": " << error.toStdString();
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(c.errorHas)))
                << line << ": " << error.toStdString();
        }
        EXPECT_FALSE(error.contains(QLatin1String("secret"))) << line;
    }
    Options o;
    QString error;
    ASSERT_EQ(
        parse({"--console", "--settings-path", "--audio=null", "--settings=a b.ini"}, o, error),
        CommandLine::Run);
    EXPECT_TRUE(o.console);
    EXPECT_TRUE(o.printSettingsPath);
    EXPECT_EQ(o.audio, "null");
    EXPECT_EQ(o.settings, "a b.ini");
}

// The manual's synopsis and option headings are the option table's, as --help is.
TEST(CommandLine, TheManualListsTheOptionTable) {
    QFile page(QStringLiteral(QUORVEL_SOURCE_DIR "/dist/quorvel.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    const auto section = [&text](const char* name) {
        const QString head = QStringLiteral("\n.SH %1\n").arg(QLatin1String(name));
        const qsizetype at = text.indexOf(head);
        EXPECT_GE(at, 0) << name;
        return text.mid(at + head.size(),
                        text.indexOf(QStringLiteral("\n.SH "), at + 1) + 1 - at - head.size());
    };
    EXPECT_EQ(section("SYNOPSIS"), app::OptionManualSynopsis());
    QStringList headings;
    const QStringList lines = section("OPTIONS").split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == QLatin1String(".TP"))
            headings << lines[i + 1];
    }
    EXPECT_EQ(headings, app::OptionManualHeadings());
    const QString usage = QString::fromUtf8(app::Usage());
    for (const QString& heading : app::OptionManualHeadings()) {
        const QString option = heading.section(u' ', 1, 1).remove(u'\\');
        EXPECT_TRUE(usage.contains(QStringLiteral("\n  ") + option)) << option.toStdString();
    }
}

TEST(CommandLine, FingerprintsTakeColonsAndAnyCase) {
    QString colons;
    for (int i = 0; i < 64; i += 2)
        colons += (i ? ":" : "") + kFingerprint.mid(i, 2).toUpper();
    const auto a = app::parseFingerprint(colons);
    const auto b = app::parseFingerprint(kFingerprint);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->size(), 32);
    EXPECT_FALSE(app::parseFingerprint(colons.replace(':', ' ')));
}

class ChatSetupTest : public ::testing::Test {
  protected:
    bool resolve(const QByteArray& envPassword = {}, const QString& credentials = {}) {
        setup = {};
        error.clear();
        return app::resolveChatSetup(options, settings, QStringLiteral("login"),
                                     app::PasswordSources{credentials, envPassword, {}}, setup,
                                     error);
    }

    Options options;
    library::MemorySettings settings;
    ChatSetup setup;
    QString error;
};

TEST_F(ChatSetupTest, TheLocalRoomUnlessAServerIsGiven) {
    ASSERT_TRUE(resolve("pw"));
    EXPECT_FALSE(setup.irc);
    EXPECT_EQ(setup.nick, "login");
    settings.preset("chat", "nick", "Zoé");
    ASSERT_TRUE(resolve());
    EXPECT_EQ(setup.nick, "Zoé");
}

TEST_F(ChatSetupTest, TheCommandLineWinsOverTheSettingsFile) {
    settings.preset("chat", "server", "irc://ini.example.net/inis");
    settings.preset("chat", "nick", "IniNick");
    ASSERT_TRUE(resolve());
    ASSERT_TRUE(setup.irc);
    EXPECT_EQ(setup.irc->server.host, "ini.example.net");
    EXPECT_EQ(setup.irc->server.channel, "#inis");
    EXPECT_EQ(setup.irc->nick, "IniNick");

    options.ircUrl = "ircs://cli.example.net:7000/room";
    options.nick = "Carl";
    ASSERT_TRUE(resolve());
    EXPECT_EQ(setup.irc->server.host, "cli.example.net");
    EXPECT_EQ(setup.irc->server.port, 7000);
    EXPECT_TRUE(setup.irc->server.tls);
    EXPECT_EQ(setup.irc->nick, "Carl");
    EXPECT_EQ(setup.startupWaitMs, 20000);
    EXPECT_EQ(setup.exitDrainMs, 5000);
}

TEST_F(ChatSetupTest, ThePasswordComesFromTheFileOrTheEnvironmentAndNeverShows) {
    options.ircUrl = "irc://example.net/room";
    ASSERT_TRUE(resolve("from env"));
    EXPECT_EQ(setup.irc->password, "from env");

    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3cret word\r\nsecond line\n");
    file.close();
    options.ircPasswordFile = path;
    ASSERT_TRUE(resolve("from env"));
    EXPECT_EQ(setup.irc->password, "s3cret word");

    options.ircPasswordFile = dir.filePath("missing");
    EXPECT_FALSE(resolve("from env"));
    EXPECT_TRUE(error.contains("missing"));
    EXPECT_FALSE(error.contains("from env"));
}

// A service gets its password as a systemd credential, which wins over the environment;
// the password file named on the command line wins over both.
TEST_F(ChatSetupTest, TheServiceCredentialComesBeforeTheEnvironment) {
    options.ircUrl = "irc://example.net/room";
    QTemporaryDir credentials;
    ASSERT_TRUE(resolve("from env", credentials.path()));
    EXPECT_EQ(setup.irc->password, "from env") << "no credential of that name: the environment";

    QFile file(credentials.filePath("irc-password"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("from credential\n");
    file.close();
    ASSERT_TRUE(resolve("from env", credentials.path()));
    EXPECT_EQ(setup.irc->password, "from credential");

    QTemporaryDir dir;
    QFile own(dir.filePath("pw"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("from file");
    own.close();
    options.ircPasswordFile = own.fileName();
    ASSERT_TRUE(resolve("from env", credentials.path()));
    EXPECT_EQ(setup.irc->password, "from file");
}

TEST_F(ChatSetupTest, MisfitsAreRefusedWithOneLine) {
    struct Case {
        const char* url;
        const char* iniUrl;
        const char* nick;
        bool fingerprint;
        const char* errorHas;
    };
    const Case cases[] = {
        {"", "irc//broken", "", false, "[chat] server"},
        {"irc://example.net/room", "", "", true, "ircs://"},
        {"", "", "", true, "needs an IRC server"},
        {"irc://example.net/room", "", "two words", false, "nick"},
        {"irc://example.net/room", "", "#chan", false, "nick"},
    };
    for (const Case& c : cases) {
        options = {};
        settings = {};
        options.ircUrl = c.url;
        settings.preset("chat", "server", c.iniUrl);
        options.nick = c.nick;
        if (c.fingerprint)
            options.ircFingerprint = QByteArray(32, 'x');
        EXPECT_FALSE(resolve()) << c.errorHas;
        EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << error.toStdString();
        EXPECT_FALSE(error.contains('\n'));
    }
}

// What the player may send on IRC: a burst, then one command per interval, from the
// settings file; anything else is a setting to mend, said in one line.
TEST_F(ChatSetupTest, ThePaceComesFromTheSettingsFile) {
    const struct {
        const char* pace;
        bool ok;
        int burst, intervalMs;
    } cases[] = {
        {"", true, 5, 1500}, // unset: well inside common limits
        {"10/1", true, 10, 1000},
        {" 3 / 2.5 ", true, 3, 2500},
        {"1/0.5", true, 1, 500},
        {"5", false, 0, 0},
        {"0/1", false, 0, 0},
        {"5/0", false, 0, 0},
        {"5/fast", false, 0, 0},
        {"5/1/2", false, 0, 0},
        {"500/1", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pace);
        options = {};
        settings = {};
        options.ircUrl = "irc://example.net/room";
        settings.preset("chat", "pace", c.pace);
        ASSERT_EQ(resolve(), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.startsWith(u"[chat] pace:"_qs)) << error.toStdString();
            continue;
        }
        EXPECT_EQ(setup.irc->sendBurst, c.burst);
        EXPECT_EQ(setup.irc->sendIntervalMs, c.intervalMs);
    }
}

// Tests shorten the waits with an option of their own that the usage does not offer.
TEST_F(ChatSetupTest, TestOnlyTimingsShortenTheWaits) {
    QString parseError;
    ASSERT_EQ(parse({"--irc", "irc://example.net/room", app::kTestOnlyIrcTimingsOption,
                     "reconnectMinMs=50, reconnectMaxMs=200,startupWaitMs=3000,"
                     "exitDrainMs=1000,lineIntervalMs=10"},
                    options, parseError),
              CommandLine::Run)
        << parseError.toStdString();
    EXPECT_FALSE(QString::fromUtf8(app::Usage()).contains(QStringLiteral("test-only")));
    ASSERT_TRUE(resolve());
    EXPECT_EQ(setup.irc->reconnectMinMs, 50);
    EXPECT_EQ(setup.irc->reconnectMaxMs, 200);
    EXPECT_EQ(setup.irc->lineIntervalMs, 10);
    EXPECT_EQ(setup.startupWaitMs, 3000);
    EXPECT_EQ(setup.exitDrainMs, 1000);
    options.testOnlyIrcTimings = "reconnectMinMs=soon";
    EXPECT_FALSE(resolve());
    options.testOnlyIrcTimings = "nosuchMs=5";
    EXPECT_FALSE(resolve());
    EXPECT_TRUE(error.contains(app::kTestOnlyIrcTimingsOption)) << error.toStdString();
}

} // namespace

namespace {

class ListenSetupTest : public ::testing::Test {
  protected:
    std::optional<app::ListenSetup> resolve(const QByteArray& envPassword = {},
                                            const QString& credentials = {}) {
        return app::resolveListenSetup(options, settings,
                                       app::PasswordSources{credentials, {}, envPassword}, problem);
    }

    Options options;
    library::MemorySettings settings;
    QString problem;
};

// Nothing set: no stream and nothing to say until ".listen" asks.
TEST_F(ListenSetupTest, NothingWithoutAServer) {
    EXPECT_FALSE(resolve("pw"));
    EXPECT_TRUE(problem.isEmpty());
}

// The server, the posted address and the bit rate from [listen]; the command line's server
// wins; the posted address defaults to the mount's own.
TEST_F(ListenSetupTest, ReadsTheSettingsAndTheCommandLine) {
    settings.preset("listen", "server", "icecast://radio.example.net:8100/q.mp3");
    auto setup = resolve("pw");
    ASSERT_TRUE(setup) << problem.toStdString();
    EXPECT_EQ(setup->url, "http://radio.example.net:8100/q.mp3");
    EXPECT_EQ(setup->server.kbps, 128);
    EXPECT_EQ(setup->server.password, "pw");

    settings.preset("listen", "url", "https://listen.example.org/q");
    settings.preset("listen", "bitrate", "192");
    options.listenUrl = "icecast://127.0.0.1/other";
    setup = resolve("pw");
    ASSERT_TRUE(setup) << problem.toStdString();
    EXPECT_EQ(setup->server.address.host, "127.0.0.1");
    EXPECT_EQ(setup->server.address.mount, "/other");
    EXPECT_EQ(setup->url, "https://listen.example.org/q");
    EXPECT_EQ(setup->server.kbps, 192);
}

// The password file wins over the credential, the credential over the environment; the
// password never shows in a problem.
TEST_F(ListenSetupTest, ThePasswordSourcesInOrder) {
    options.listenUrl = "icecast://127.0.0.1/live";
    QTemporaryDir credentials;
    EXPECT_EQ(resolve("from env", credentials.path())->server.password, "from env");
    QFile credential(credentials.filePath("listen-password"));
    ASSERT_TRUE(credential.open(QIODevice::WriteOnly));
    credential.write("from credential\n");
    credential.close();
    EXPECT_EQ(resolve("from env", credentials.path())->server.password, "from credential");
    QTemporaryDir dir;
    QFile own(dir.filePath("pw"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("from file\r\nmore");
    own.close();
    options.listenPasswordFile = own.fileName();
    EXPECT_EQ(resolve("from env", credentials.path())->server.password, "from file");

    options.listenPasswordFile = dir.filePath("missing");
    EXPECT_FALSE(resolve("from env"));
    EXPECT_TRUE(problem.contains("stream password file")) << problem.toStdString();
    EXPECT_FALSE(problem.contains("from env"));
}

TEST_F(ListenSetupTest, MisfitsAreOneLineWithoutThePassword) {
    struct Case {
        const char* server;
        const char* bitrate;
        const char* fingerprint;
        const char* password;
        const char* problemHas;
    };
    const Case cases[] = {
        {"icecast//broken", "", "", "pw", "[listen] server"},
        {"icecast://h/live", "32", "", "pw", "64 to 320"},
        {"icecast://h/live", "lots", "", "pw", "64 to 320"},
        {"icecast://h/live", "", "", "", "no stream password"},
        {"icecast://h/live", "", "zz", "pw", "[listen] fingerprint"},
        {"icecast://h/live", "", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
         "pw", "icecast+tls://"},
    };
    for (const Case& c : cases) {
        settings = {};
        settings.preset("listen", "server", c.server);
        settings.preset("listen", "bitrate", c.bitrate);
        settings.preset("listen", "fingerprint", c.fingerprint);
        EXPECT_FALSE(resolve(c.password)) << c.problemHas;
        EXPECT_TRUE(problem.contains(QLatin1String(c.problemHas))) << problem.toStdString();
        EXPECT_FALSE(problem.contains('\n'));
    }
}

} // namespace
