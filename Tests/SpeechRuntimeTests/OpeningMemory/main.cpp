// Opens a runtime folder in a process of its own and prints what opening took from memory, each
// figure on a line "<name> <bytes>": the resident bytes before ("before"), right after ("held"),
// the bytes the opened weights hold ("weights") and the peak while opening ("peak", left out where
// the system does not let a process reset its peak). A test process cannot measure this
// itself: memory that earlier tests freed and its allocator kept would be reused unseen.
//
// Usage: speech-runtime-opening-memory <runtime folder>
#include <SpeechRuntime/SpeechRecognizer.hpp>

#include <Platform/ProcessMemory.hpp>
#include <QuillmarkCore/ArrayLibrary.hpp>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: speech-runtime-opening-memory <runtime folder>\n";
        return 2;
    }
    try {
        // torch's threads start before the measurement, as they would in a program that has run anything.
        QuillmarkCore::ArrayLibrary::prepare([](const std::string&) {});
        const bool peakMeasured = Platform::ProcessMemory::resetPeak();
        const std::uint64_t before = Platform::ProcessMemory::statusBytes("VmRSS").value_or(0);
        SpeechRuntime::RecognizerConfiguration configuration;
        configuration.modelFolder = argv[1];
        const SpeechRuntime::SpeechRecognizer recognizer(configuration);
        std::cout << "before " << before << "\nheld " << Platform::ProcessMemory::statusBytes("VmRSS").value_or(0)
                  << "\nweights " << recognizer.parameterBytes() << '\n';
        if (peakMeasured) {
            std::cout << "peak " << Platform::ProcessMemory::peakBytes().value_or(0) << '\n';
        }
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
