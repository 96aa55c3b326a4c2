// Names of the runtime folder's models.
#include <SpeechRuntime/SpeechRecognizer.hpp>

namespace SpeechRuntime {

std::string folderName(RuntimeModel model) {
    return model == RuntimeModel::audioEncoder ? "AudioEncoder.mlmodelc" : "TextDecoder.mlmodelc";
}

}  // namespace SpeechRuntime
