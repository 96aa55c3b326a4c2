// Runs (or resumes) one fine-tuning run from its saved "configuration.json" and prints every event
// as one line on standard output, flushed at once, so a parent process can follow the run and stop
// it at a chosen event.
//
//   run-pipeline <configuration.json>
//
// Exits 0 with the last line "done", 1 with the error on standard error.
#include <ClientFineTune/FineTunePipeline.hpp>
#include <cstdio>
#include <exception>
#include <mutex>

#include "PipelineRunner/EventLines.hpp"
#include "ToolArguments/ToolArguments.hpp"

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: run-pipeline <configuration.json>\n", .fewestPositionals = 1, .mostPositionals = 1});
    try {
        std::mutex output;
        ClientFineTune::FineTunePipeline pipeline(
            ClientFineTune::PipelineConfiguration::read(arguments.positionals()[0]),
            [&output](const ClientFineTune::PipelineEvent& event) {
                const std::lock_guard lock(output);
                std::puts(PipelineRunner::eventLine(event).c_str());
                std::fflush(stdout);
            });
        pipeline.run();
        std::puts("done");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "run-pipeline: %s\n", error.what());
        return 1;
    }
}
