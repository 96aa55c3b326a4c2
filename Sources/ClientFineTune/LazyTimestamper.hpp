// The word timestamper of the data stage: it opens the base runtime only when the first long
// recording with a plain transcript asks for timed words, and closes it again once the clips are
// cut, so that its models do not hold memory while the engine trains. One caller at a time: the
// dataset builder awaits each request before the next.
#pragma once

#include <ClientFineTune/SpeechModel.hpp>
#include <filesystem>
#include <functional>
#include <memory>

namespace ClientFineTune {

class LazyTimestamper : public FineTuneData::WordTimestamper {
public:
    using Open = std::function<std::unique_ptr<SpeechModel>(const std::filesystem::path&)>;

    // Opens nothing yet.
    LazyTimestamper(std::filesystem::path runtime, Open open);

    // The timed words of the samples. Opens the runtime first when it is not open; a failure to
    // open is thrown and leaves it closed, so the next request tries again. Blocks. Throws the
    // runtime's errors and Platform::CancellationError.
    std::vector<FineTuneData::TimedWord> words(std::span<const float> samples, std::stop_token stop) override;

    // Releases the runtime when it is open. Never throws.
    void unload();

    bool loaded() const { return model_ != nullptr; }
    const std::filesystem::path& runtime() const { return runtime_; }

private:
    std::filesystem::path runtime_;
    Open open_;
    std::unique_ptr<SpeechModel> model_;
};

}  // namespace ClientFineTune
