// The fine-tuning job from the command line: one run on a client's recordings with the given
// resources, from start to report, printed as it goes (stages, a progress bar with the time left,
// the log), ending with where the run folder and report.md are and report.md itself.
//
//   orvelin-finetune-cli --input PATH [--resources FOLDER] --runs FOLDER [--steps N] [--batch N]
//
// Without --resources the resources folder that ships with the installation is used
// (ApplicationResources.hpp), as the application tries it first.
// A run with the same input, resources and settings in the runs folder is taken up again: an
// unfinished one is resumed, a finished one is reused and its report printed. Ctrl-C stops the run
// so that the next call resumes it. Exits 0 when the run has its report (whatever the verdict), 1 on
// an error, 2 on wrong arguments, 130 when stopped.
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/RunFolderName.hpp>
#include <FineTuneData/ApplicationResources.hpp>
#include <FineTuneData/FineTuneResources.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "PipelineRunner/SavedRuns.hpp"
#include "PipelineRunner/StopOnSignals.hpp"
#include "PipelineRunner/TerminalProgress.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace {

namespace fs = std::filesystem;
using ClientFineTune::FineTunePipeline;
using ClientFineTune::PipelineConfiguration;
using ClientFineTune::PipelineReport;

fs::path installedResources() { return FineTuneData::ApplicationResources::folder() / "FineTuneResources"; }

std::string usage() {
    return fmt::format(
        "usage: orvelin-finetune-cli --input PATH [--resources FOLDER] --runs FOLDER [--steps N] [--batch N]\n"
        "  --input PATH        the client's recordings: a folder, a ZIP archive or a clip manifest (.jsonl)\n"
        "  --resources FOLDER  a folder whose resources.json names the resource pack, the base checkpoint\n"
        "                      and the base runtime; by default {}\n"
        "  --runs FOLDER       where run folders are made; a run with the same input, resources and settings\n"
        "                      there is resumed (unfinished) or reused (finished)\n"
        "  --steps N           train exactly N optimiser steps instead of the preferences' epochs\n"
        "  --batch N           N examples per optimiser step, in one batch (by default 4 batches of 4)\n",
        installedResources().string());
}

struct Arguments {
    fs::path input;
    fs::path resources;
    fs::path runs;
    std::optional<std::int64_t> steps;
    std::optional<std::int64_t> batch;
};

Arguments parse(int argc, char** argv) {
    const ToolArguments::Arguments given(
        argc, argv, {.usage = usage(), .valueOptions = {"--input", "--resources", "--runs", "--steps", "--batch"}});
    Arguments arguments;
    arguments.input = given.text("--input").value_or("");
    arguments.runs = given.text("--runs").value_or("");
    if (arguments.input.empty() || arguments.runs.empty()) {
        given.refuse("Name the recordings with --input PATH and the folder for runs with --runs FOLDER.");
    }
    const std::string resources = given.text("--resources").value_or("");
    arguments.resources = resources.empty() ? installedResources() : fs::path(resources);
    if (given.given("--steps")) {
        arguments.steps = given.integer("--steps", 0, 1);
    }
    if (given.given("--batch")) {
        arguments.batch = given.integer("--batch", 0, 1);
    }
    // Absolute paths, so that the saved configuration names the same places from any folder.
    arguments.input = fs::absolute(arguments.input).lexically_normal();
    arguments.resources = fs::absolute(arguments.resources).lexically_normal();
    arguments.runs = fs::absolute(arguments.runs).lexically_normal();
    return arguments;
}

std::optional<int> terminalColumns() {
    if (::isatty(STDOUT_FILENO) == 0) {
        return std::nullopt;
    }
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void printReport(const fs::path& work) {
    fmt::print("\nRun folder: {}\nReport:     {}\n\n{}", work.string(), (work / "report.md").string(),
               Platform::Files::read(work / "report.md"));
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse(argc, argv);
    const PipelineRunner::StopOnSignals signals;
    PipelineRunner::TerminalProgress progress(stdout, terminalColumns());
    try {
        const FineTuneData::FineTuneResources resources(arguments.resources);
        PipelineConfiguration configuration(arguments.input.string(), resources.pack.string(),
                                            resources.baseCheckpoint.string(), resources.baseRuntime.string(), "",
                                            FineTuneData::RunPreferences{});
        configuration.training.maxSteps = arguments.steps;
        if (arguments.batch) {
            configuration.training.batch = *arguments.batch;
            configuration.training.accumulate = 1;
        }

        const auto saved = PipelineRunner::findRun(arguments.runs, configuration);
        if (saved && saved->finished) {
            fmt::print(
                "Reusing the finished run in {}: it has the same input, resources and settings. "
                "Delete that folder to run again.\n",
                saved->folder.string());
            printReport(saved->folder);
            return 0;
        }
        if (saved) {
            fmt::print("Resuming the unfinished run in {}: what it has finished is kept.\n", saved->folder.string());
            configuration.work = saved->folder.string();
        } else {
            configuration.work =
                ClientFineTune::newRunFolder(arguments.runs, std::chrono::system_clock::now()).string();
            fmt::print("Starting a new run in {}.\n", configuration.work);
        }
        std::fflush(stdout);

        // A step of training or an export ends before the stop takes effect, which can take a while.
        const std::stop_callback announce(signals.token(), [] {
            std::fputs("\nStopping at the next safe point; what is finished is kept.\n", stderr);
        });
        const auto start = PipelineRunner::Clock::now();
        FineTunePipeline pipeline(configuration, [&progress](const auto& event) { progress(event); });
        const PipelineReport report = pipeline.run(signals.token());
        progress.finish();
        FineTunePipeline::removeIntermediates(pipeline.work, report);
        fmt::print("\nThe run took {}.\n", PipelineRunner::durationText(PipelineRunner::Clock::now() - start));
        printReport(pipeline.work);
        return 0;
    } catch (const Platform::CancellationError&) {
        progress.finish();
        fmt::print(stderr, "\nStopped. Run the same command again to resume the run.\n");
        return 130;
    } catch (const std::exception& error) {
        progress.finish();
        fmt::print(stderr, "\nerror: {}\n", error.what());
        return 1;
    }
}
