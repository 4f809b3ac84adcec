#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/macOS/UI/InstanceChannel.h"
#include "Ostrabel/macOS/UI/OstrabelMacApp.h"
#include "Platform/CloudMirrorSchema.h"
#include "Platform/LocalFiles.h"
#include "Shared/macOS/MacLifecycleDelegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // For the administrator of a shared server, without a display: the SQL that creates or
    // upgrades the mirror's schema, to run with psql.
    if (argc == 2 && std::strcmp(argv[1], "--print-cloud-schema") == 0) {
        std::fputs(cloudschema::administratorScript().toUtf8().constData(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrabel"));
    QApplication::setOrganizationDomain(QStringLiteral("ostrabel.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTRABEL_BUNDLE_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(
        QStringLiteral(OSTRABEL_BUNDLE_ID), QIcon(QStringLiteral(":/ostrabel/" OSTRABEL_BUNDLE_ID ".svg"))));

    // The files as the system names them: QApplication has taken its own options out of argv, and
    // a name that is not valid UTF-8 keeps its bytes.
    QList<QUrl> files;
    for (int index = 1; index < argc; ++index) {
        if (argv[index][0] != '\0')
            files.append(LocalFiles::fileURL(QByteArray(argv[index])));
    }

    // A second launch hands its files to the running instance and ends here, before it opens
    // the store, so one process alone writes the library.
    InstanceChannel channel(InstanceChannel::defaultSocketPath());
    switch (channel.claim(files)) {
    case InstanceChannel::Role::handedOver:
        return 0;
    case InstanceChannel::Role::failed:
        std::fprintf(stderr, "ostrabel: %s\n", channel.errorString().toLocal8Bit().constData());
        return 1;
    case InstanceChannel::Role::primary:
        break;
    }

    Localization::installTranslations(QLocale::system().name());
    OstrabelMacApp app;
    app.lifecycle().install();
    QObject::connect(&channel, &InstanceChannel::filesReceived, &app, [&app](const QList<QUrl>& handedOver) {
        app.show();
        app.openURLs(handedOver);
    });
    app.show();
    app.openURLs(files);
    return QApplication::exec();
}
