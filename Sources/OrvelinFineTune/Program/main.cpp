// orvelin-finetune: the application. One application object, the model with the desktop's
// services, and the main window; with the "snapshots" setting it takes its screenshots and quits.
//
// Launch settings are given as "-key value" pairs (see Settings.hpp): -input, -resume, -start,
// -downloadData, -dataFolder, -resourcesFolder, -snapshots.
#include <QApplication>
#include <QDBusConnection>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "FineTuneData/ApplicationResources.hpp"
#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/DesktopFileManager.hpp"
#include "OrvelinFineTune/Model/DesktopNotifier.hpp"
#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OrvelinFineTune/Model/LogindSleepInhibitor.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"
#include "OrvelinFineTune/Screens/ApplicationActivity.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/MainWindow.hpp"
#include "OrvelinFineTune/Screens/QtTranslations.hpp"
#include "OrvelinFineTune/Screens/Snapshots.hpp"

namespace {

using namespace OrvelinFineTune;

// How long quitting waits for background work to notice its stop before the process just ends.
constexpr std::chrono::milliseconds quitGrace{3000};

// The folder "Resources" beside the program holds the data manifest and may hold resources.
std::optional<std::filesystem::path> applicationResources() {
    const std::filesystem::path folder = FineTuneData::ApplicationResources::folder();
    std::error_code error;
    return !folder.empty() && std::filesystem::is_directory(folder, error) ? std::optional(folder) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Qt has just set the C library's locale from the environment; a Russian LC_NUMERIC would make
    // any C formatting of numbers write "2,5". Everything shown is formatted locale-free anyway.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Orvelin Fine-Tune"));
    QApplication::setApplicationDisplayName(QStringLiteral("Дообучение Orvelin"));
    Look::applyLight(application);
    const std::unique_ptr<QTranslator> qtTexts = QtTranslations::installRussian();
    if (!qtTexts) {
        std::fprintf(stderr,
                     "Qt's Russian translations are not in %s: file dialogs will be in English. Install the "
                     "package qt6-translations-l10n (scripts/install-packages).\n",
                     qPrintable(QtTranslations::folder()));
    }

    Settings settings(Paths::settingsFile(), QApplication::arguments());
    WorkerThreads workers;
    InstanceGuard instances(Paths::instanceLock());
    DesktopNotifier notifier(QDBusConnection::sessionBus(), &applicationIsActive);
    LogindSleepInhibitor inhibitor(QDBusConnection::systemBus());
    DesktopFileManager fileManager(QDBusConnection::sessionBus(), DesktopFileManager::openFolder);
    WidgetDialogs dialogs(fileManager);

    const std::optional<std::filesystem::path> snapshots = settings.snapshots();
    AppModel::Services services{.settings = settings,
                                .workers = workers,
                                .instances = instances,
                                .notifier = notifier,
                                .inhibitor = inhibitor,
                                .applicationResources = applicationResources()};
    if (snapshots) {
        // Opening the finished run's report for its picture must not write a package into it.
        services.pipeline.pack = [](const ClientFineTune::PipelineConfiguration&,
                                    const ClientFineTune::PipelineReport& report) { return report; };
    }
    AppModel model(std::move(services));

    MainWindow window(model, dialogs);
    window.show();
    if (snapshots) {
        Snapshots::run(model, window, *snapshots);
    }
    const int status = QApplication::exec();
    leave(settings, workers, quitGrace, status);
    return status;
}
