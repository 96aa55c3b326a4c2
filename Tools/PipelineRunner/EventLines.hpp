// One line of text per pipeline event, for programs that print a run as it goes:
// "stage <stage>", "progress <stage> <fraction with 3 decimals> <status>" or "log <line>".
#pragma once

#include <ClientFineTune/PipelineEvent.hpp>
#include <string>

namespace PipelineRunner {

std::string eventLine(const ClientFineTune::PipelineEvent& event);

}  // namespace PipelineRunner
