// Wall time of each stage of the end-to-end test's fine-tuning run on its generated inputs
// (synthetic Russian speech with subtitles, a generated resource pack, a script checkpoint and its
// runtime), and the share of the run spent outside training, export and transcription.
//
//   pipeline-bench [--steps N] [--keep FOLDER]
//
// The thread count is the process's CPU affinity: run it under "taskset -c 0-1" for two threads.
#include <fmt/format.h>
#include <unistd.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/UsableCores.hpp>
#include <QuillmarkCore/ArrayLibrary.hpp>
#include <ToolArguments/ToolArguments.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "../../Tests/ClientFineTuneTests/EndToEndInputs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The time during which at least one transcription is in flight.
class BusyTime {
public:
    void begin() {
        const std::lock_guard lock(mutex_);
        if (inFlight_++ == 0) {
            since_ = Clock::now();
        }
    }
    void end() {
        const std::lock_guard lock(mutex_);
        if (--inFlight_ == 0) {
            total_ += Clock::now() - since_;
        }
    }
    double total() const { return seconds(total_); }

    // Counts the time of one transcription for as long as it lives.
    class Scope {
    public:
        explicit Scope(BusyTime& busy) : busy_(busy) { busy_.begin(); }
        ~Scope() { busy_.end(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BusyTime& busy_;
    };

private:
    std::mutex mutex_;
    int inFlight_ = 0;
    Clock::time_point since_;
    Clock::duration total_{};
};

class TimedModel final : public ClientFineTune::SpeechModel {
public:
    TimedModel(std::unique_ptr<ClientFineTune::SpeechModel> model, BusyTime& busy)
        : model_(std::move(model)), busy_(busy) {}
    std::string transcribe(const fs::path& audioFile, std::stop_token stop) const override {
        const BusyTime::Scope busy(busy_);
        return model_->transcribe(audioFile, stop);
    }
    // Word timing of the data stage is transcription too.
    std::vector<FineTuneData::TimedWord> words(std::span<const float> samples, std::stop_token stop) override {
        const BusyTime::Scope busy(busy_);
        return model_->words(samples, stop);
    }
    void unload() override { model_->unload(); }

private:
    std::unique_ptr<ClientFineTune::SpeechModel> model_;
    BusyTime& busy_;
};

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments commandLine(
        argc, argv,
        {.usage = "usage: pipeline-bench [--steps N] [--keep FOLDER]\n", .valueOptions = {"--steps", "--keep"}});
    const std::int64_t steps = commandLine.integer("--steps", 4, 0);
    const std::optional<fs::path> keep = commandLine.text("--keep");
    const fs::path folder = keep.value_or(fs::temp_directory_path() / fmt::format("pipeline-bench-{}", ::getpid()));
    try {
        fs::remove_all(folder);
        EndToEndInputs::make(folder);
        ClientFineTune::PipelineConfiguration configuration = EndToEndInputs::configuration(folder, folder / "run");
        configuration.training.maxSteps = steps;

        BusyTime transcription;
        double exportSeconds = 0;
        double trainSeconds = 0;
        ClientFineTune::PipelineServices services = ClientFineTune::PipelineServices::real();
        // Loading runs on the run's thread or, for the tuned runtime, beside the base checks; the
        // figure says where time goes, it is not subtracted.
        BusyTime loading;
        services.open = [&transcription, &loading, open = services.open](const fs::path& runtime) {
            const BusyTime::Scope busy(loading);
            return std::make_unique<TimedModel>(open(runtime), transcription);
        };
        services.exportRuntime = [&exportSeconds, exportRuntime = services.exportRuntime](auto&&... arguments) {
            const auto start = Clock::now();
            auto reports = exportRuntime(arguments...);
            exportSeconds += seconds(Clock::now() - start);
            return reports;
        };
        services.train = [&trainSeconds, train = services.train](auto&&... arguments) {
            const auto start = Clock::now();
            train(arguments...);
            trainSeconds += seconds(Clock::now() - start);
        };

        std::vector<std::pair<std::string, Clock::time_point>> stageStarts;
        const ClientFineTune::PipelineEvents events = [&stageStarts](const ClientFineTune::PipelineEvent& event) {
            if (const auto* stage = std::get_if<ClientFineTune::PipelineEvent::Stage>(&event.value)) {
                stageStarts.emplace_back(std::string(ClientFineTune::rawValue(stage->stage)), Clock::now());
            }
        };
        const auto start = Clock::now();
        ClientFineTune::FineTunePipeline(configuration, events, services).run();
        const auto end = Clock::now();

        fmt::print("threads {}\n", Platform::usableCores());
        for (std::size_t i = 0; i < stageStarts.size(); ++i) {
            const auto until = i + 1 < stageStarts.size() ? stageStarts[i + 1].second : end;
            // A first run reports the base export under the training stage, just before training.
            const bool baseExport = stageStarts[i].first == "training" && i + 1 < stageStarts.size() &&
                                    stageStarts[i + 1].first == "training";
            fmt::print("stage {:<16} {:8.2f} s\n", baseExport ? "base export" : stageStarts[i].first,
                       seconds(until - stageStarts[i].second));
        }
        const double total = seconds(end - start);
        const double work = trainSeconds + exportSeconds + transcription.total();
        fmt::print("whole run        {:8.2f} s\n", total);
        fmt::print("training         {:8.2f} s\nexports          {:8.2f} s\ntranscription    {:8.2f} s\n", trainSeconds,
                   exportSeconds, transcription.total());
        fmt::print("other            {:8.2f} s ({:.1f} % of the run)\n", total - work, 100 * (total - work) / total);
        fmt::print("loading runtimes {:8.2f} s (counted in other; the tuned one loads beside the base checks)\n",
                   loading.total());
        if (!keep) {
            fs::remove_all(folder);
        }
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "pipeline-bench: {}\n", error.what());
        return 1;
    }
}
