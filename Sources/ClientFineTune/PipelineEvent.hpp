// What a running pipeline tells its caller: a stage begins, how far a stage has come, or one
// English log line. Events are delivered by a direct call on the thread that produces them and
// are never stored.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "ClientFineTune/PipelineStage.hpp"

namespace ClientFineTune {

struct PipelineEvent {
    // The stage now begins its work in this run (a skipped stage sends none).
    struct Stage {
        PipelineStage stage = PipelineStage::data;
        bool operator==(const Stage&) const = default;
    };
    // The fraction of the stage done (0 to 1) and an English status text the application
    // recognises by its wording.
    struct Progress {
        PipelineStage stage = PipelineStage::data;
        double fraction = 0;
        std::string status;
        bool operator==(const Progress&) const = default;
    };
    // One line for the detailed log.
    struct Log {
        std::string line;
        bool operator==(const Log&) const = default;
    };

    std::variant<Stage, Progress, Log> value;

    static PipelineEvent stage(PipelineStage stage) { return {Stage{stage}}; }
    static PipelineEvent progress(PipelineStage stage, double fraction, std::string status) {
        return {Progress{stage, fraction, std::move(status)}};
    }
    static PipelineEvent log(std::string line) { return {Log{std::move(line)}}; }

    bool operator==(const PipelineEvent&) const = default;
};

// The events callback of a pipeline; called on whatever thread produces the event, so it must
// accept calls from any thread.
using PipelineEvents = std::function<void(const PipelineEvent&)>;

}  // namespace ClientFineTune
