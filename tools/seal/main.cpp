/*
 * Command-line front end for making a key pair, signing a folder and verifying one. The arguments
 * are first sorted into options and positionals whatever the command is; then the first branch
 * whose command and required options fit does the work and returns. A command that fits no branch,
 * such as sign without a team, falls through to the usage text. The status is 0 on success, 1 when
 * the work throws and 2 for wrong usage.
 */
#include "app/runtime/RuntimeSeal.h"
#include "core/download/Ed25519.h"
#include "core/util/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Seals runtime and application folders for packaging and checks them as tavik does:
//   tavik-seal keygen <private key file>             (0600; prints the public key, base64)
//   tavik-seal sign --key <file> --team <id> [--entry-point <path> | --app] <folder>
//   tavik-seal verify --public-key <base64> --team <id> [--entry-point <path> | --app] <folder>
// A runtime's entry point carries its entitlements; --app seals or checks a tavik.app folder,
// which grants none and needs no ELF file.
namespace {

constexpr auto defaultEntryPoint = "tavik-local-mlx";

int usage()
{
    std::fprintf(stderr,
                 "usage: tavik-seal keygen <file>"
                 " | sign --key <file> --team <id> [--entry-point <path> | --app] <folder>"
                 " | verify --public-key <base64> --team <id> [--entry-point <path> | --app] <folder>\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.takeFirst();
    QString key;
    QString team;
    QString entryPoint = QString::fromLatin1(defaultEntryPoint);
    bool appForm = false;
    QStringList positional;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        // Both options fill the same variable, and the command decides its meaning: a file to read
        // for sign, the key itself for verify. An option given last has no value to take and
        // counts as a positional, so "sign folder --key" has two and gets the usage text.
        if ((argument == u"--key"_s || argument == u"--public-key"_s) && !arguments.isEmpty())
            key = arguments.takeFirst();
        else if (argument == u"--team"_s && !arguments.isEmpty())
            team = arguments.takeFirst();
        else if (argument == u"--entry-point"_s && !arguments.isEmpty())
            entryPoint = arguments.takeFirst();
        else if (argument == u"--app"_s)
            appForm = true;
        else
            positional.append(argument);
    }
    // The one positional is the file to create for keygen and the folder for the other commands.
    if (positional.size() != 1)
        return usage();
    try {
        if (command == u"keygen"_s) {
            const tavik::Ed25519::KeyPair pair = tavik::Ed25519::generate();
            QFile file(positional.front());
            // NewOnly makes the open fail on an existing file, so an earlier private key is not
            // overwritten. The permissions are given at creation, not changed afterwards.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)
                || file.write(pair.privateKey.toBase64()) <= 0)
                throw std::runtime_error("cannot write the private key (it must not exist yet)");
            std::printf("%s\n", pair.publicKey.toBase64().constData());
            return 0;
        }
        if (command == u"sign"_s && !key.isEmpty() && !team.isEmpty()) {
            QFile file(key);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read the private key");
            // An empty entry point marks the application form, so --app overrides --entry-point.
            // Trimming allows the key file to end in a newline.
            tavik::FolderSeal::seal(positional.front(), team, appForm ? QString() : entryPoint,
                                    QByteArray::fromBase64(file.readAll().trimmed()));
            return 0;
        }
        // Has to stand before the general verify branch, whose condition holds with --app as well.
        if (command == u"verify"_s && !key.isEmpty() && !team.isEmpty() && appForm) {
            tavik::FolderSeal::verify(positional.front(), team, {key});
            return 0;
        }
        if (command == u"verify"_s && !key.isEmpty() && !team.isEmpty()) {
            tavik::RuntimeSeal::verify(positional.front(), positional.front() + u'/' + entryPoint, team, team, {key});
            return 0;
        }
    } catch (const tavik::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tavik-seal: %s\n", error.what());
        return 1;
    }
    return usage();
}
