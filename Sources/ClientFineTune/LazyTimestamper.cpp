/*
 * Opens the speech model through the injected Open function on the first words() request and drops
 * it in unload(), so the next request opens it again.
 */
#include <ClientFineTune/LazyTimestamper.hpp>
#include <utility>

namespace ClientFineTune {

LazyTimestamper::LazyTimestamper(std::filesystem::path runtime, Open open)
    : runtime_(std::move(runtime)), open_(std::move(open)) {}

std::vector<FineTuneData::TimedWord> LazyTimestamper::words(std::span<const float> samples, std::stop_token stop) {
    if (!model_) {
        model_ = open_(runtime_);
    }
    return model_->words(samples, stop);
}

void LazyTimestamper::unload() {
    if (model_) {
        model_->unload();
        model_.reset();
    }
}

}  // namespace ClientFineTune
