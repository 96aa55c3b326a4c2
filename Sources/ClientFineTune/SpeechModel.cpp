/*
 * Adapts FineTuneEvaluation::Transcriber to the SpeechModel interface by forwarding each call;
 * openRuntime is the only maker of this adapter and hands it back owned.
 */
#include <ClientFineTune/SpeechModel.hpp>
#include <FineTuneEvaluation/Transcriber.hpp>

namespace ClientFineTune {
namespace {

class RuntimeModel final : public SpeechModel {
public:
    // The transcriber is built from the runtime folder here, so opening blocks while it loads.
    explicit RuntimeModel(const std::filesystem::path& runtime) : transcriber_(runtime) {}

    std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop) const override {
        return transcriber_.transcribe(audioFile, stop);
    }
    std::vector<FineTuneData::TimedWord> words(std::span<const float> samples, std::stop_token stop) override {
        return transcriber_.words(samples, stop);
    }
    void unload() override { transcriber_.unload(); }

private:
    FineTuneEvaluation::Transcriber transcriber_;
};

}  // namespace

std::unique_ptr<SpeechModel> openRuntime(const std::filesystem::path& runtime) {
    return std::make_unique<RuntimeModel>(runtime);
}

}  // namespace ClientFineTune
