/*
 * Wraps a DataInstaller as a Qt object on the main thread. The constructor replaces the
 * installer's post option with this object's mailbox, so closures from the installer's worker run
 * on the main thread's event loop. It then turns onInstalled into the installed signal and each
 * onChange field into its own changed signal. Every other member forwards straight to the
 * installer, so the reads and operations behave as DataInstaller defines them.
 */
#include "OrvelinFineTune/Model/DataInstallerModel.hpp"

#include "OrvelinFineTune/Model/MainThreadMailbox.hpp"

namespace OrvelinFineTune {

DataInstallerModel::DataInstallerModel(std::optional<FineTuneData::DataManifest> manifest,
                                       FineTuneData::DataStore store, FineTuneData::DataInstaller::Options options,
                                       QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<MainThreadMailbox>(this)) {
    // The mailbox is captured by shared pointer, so a closure handed over late still has a mailbox
    // to post into, which the destructor closes first.
    options.post = [mailbox = mailbox_](std::function<void()> work) { mailbox->post(std::move(work)); };
    installer_ =
        std::make_unique<FineTuneData::DataInstaller>(std::move(manifest), std::move(store), std::move(options));
    // These callbacks capture `this`. The destructor resets installer_ in its own body, so the
    // installer and its callbacks are gone before this object is torn down.
    installer_->onInstalled = [this] { Q_EMIT installed(); };
    installer_->onChange = [this](FineTuneData::DataInstaller::Field field) {
        using Field = FineTuneData::DataInstaller::Field;
        // The switch has no default, so a Field value without a case emits nothing.
        switch (field) {
            case Field::state:
                Q_EMIT stateChanged();
                break;
            case Field::downloaded:
                Q_EMIT downloadedChanged();
                break;
            case Field::total:
                Q_EMIT totalChanged();
                break;
            case Field::started:
                Q_EMIT startedChanged();
                break;
            case Field::task:
                Q_EMIT taskChanged();
                break;
        }
    };
}

// installer_ is reset here explicitly instead of being left to member destruction, so any job
// still running ends while the QObject is whole.
DataInstallerModel::~DataInstallerModel() {
    // Closed first: the installer's job, stopped and joined below, may still hand closures over.
    mailbox_->close();
    installer_.reset();
}

const FineTuneData::DataInstaller& DataInstallerModel::installer() const { return *installer_; }
const std::optional<FineTuneData::DataManifest>& DataInstallerModel::manifest() const { return installer_->manifest(); }
const FineTuneData::DataStore& DataInstallerModel::store() const { return installer_->store(); }
const DataInstallerModel::State& DataInstallerModel::state() const { return installer_->state(); }
std::int64_t DataInstallerModel::downloaded() const { return installer_->downloaded(); }
std::int64_t DataInstallerModel::total() const { return installer_->total(); }
const std::optional<DataInstallerModel::Started>& DataInstallerModel::started() const { return installer_->started(); }
bool DataInstallerModel::hasTask() const { return installer_->hasTask(); }

std::vector<FineTuneData::DataManifest::Part> DataInstallerModel::missing() const { return installer_->missing(); }
bool DataInstallerModel::isComplete() const { return installer_->isComplete(); }
bool DataInstallerModel::busy() const { return installer_->busy(); }
bool DataInstallerModel::isUpdate() const { return installer_->isUpdate(); }
bool DataInstallerModel::hasSomeParts() const { return installer_->hasSomeParts(); }
std::optional<double> DataInstallerModel::remaining() const { return installer_->remaining(); }

void DataInstallerModel::refresh() { installer_->refresh(); }
void DataInstallerModel::download() { installer_->download(); }
void DataInstallerModel::install(std::vector<std::filesystem::path> files) { installer_->install(std::move(files)); }
void DataInstallerModel::stop() { installer_->stop(); }

void DataInstallerModel::showForSnapshot(std::optional<std::int64_t> downloaded, std::optional<std::string> installing,
                                         std::optional<std::string> failed) {
    installer_->showForSnapshot(downloaded, std::move(installing), std::move(failed));
}

std::string DataInstallerModel::describe(const std::exception& error) const { return installer_->describe(error); }

}  // namespace OrvelinFineTune
