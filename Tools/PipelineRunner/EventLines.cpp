/*
 * Formats a pipeline event as one line by testing which alternative its variant holds. Stage and
 * Progress are checked in turn, and any other event is read as a Log.
 */
#include "PipelineRunner/EventLines.hpp"

#include <fmt/format.h>

namespace PipelineRunner {

std::string eventLine(const ClientFineTune::PipelineEvent& event) {
    using ClientFineTune::PipelineEvent;
    if (const auto* stage = std::get_if<PipelineEvent::Stage>(&event.value)) {
        return fmt::format("stage {}", ClientFineTune::rawValue(stage->stage));
    }
    if (const auto* progress = std::get_if<PipelineEvent::Progress>(&event.value)) {
        // The fraction is printed with three decimals, so 0.4567 becomes 0.457.
        return fmt::format("progress {} {:.3f} {}", ClientFineTune::rawValue(progress->stage), progress->fraction,
                           progress->status);
    }
    return "log " + std::get<PipelineEvent::Log>(event.value).line;
}

}  // namespace PipelineRunner
