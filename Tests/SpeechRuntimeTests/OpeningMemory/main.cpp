// Opens a runtime folder in a process of its own and prints what opening took from memory, each
// figure on a line "<name> <bytes>": the resident bytes before ("before"), right after ("held"),
// the bytes the opened weights hold ("weights") and the peak while opening ("peak", left out where
// the system does not let a process reset its peak). Then it opens the runtime a second time after
// dropping the first, as a program does that transcribes on other threads meanwhile, and prints
// the resident bytes with the second one open ("reopened"). A test process cannot measure this
// itself: memory that earlier tests freed and its allocator kept would be reused unseen.
//
// Usage: speech-runtime-opening-memory <runtime folder>
#include <SpeechRuntime/SpeechRecognizer.hpp>

#include <Platform/ProcessMemory.hpp>
#include <QuillmarkCore/ArrayLibrary.hpp>

#include <iostream>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::uint64_t resident() { return Platform::ProcessMemory::statusBytes("VmRSS").value_or(0); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: speech-runtime-opening-memory <runtime folder>\n";
        return 2;
    }
    try {
        // torch's threads start before the measurement, as they would in a program that has run anything.
        QuillmarkCore::ArrayLibrary::prepare([](const std::string&) {});
        const bool peakMeasured = Platform::ProcessMemory::resetPeak();
        const std::uint64_t before = resident();
        SpeechRuntime::RecognizerConfiguration configuration;
        configuration.modelFolder = argv[1];
        SpeechRuntime::SpeechRecognizer recognizer(configuration);
        std::cout << "before " << before << "\nheld " << resident() << "\nweights " << recognizer.parameterBytes() << '\n';
        if (peakMeasured) {
            std::cout << "peak " << Platform::ProcessMemory::peakBytes().value_or(0) << '\n';
        }

        // Threads that start while the runtime is open and keep a little memory, as transcription's
        // threads do; the allocator gives new threads the memory pools that threads gone before
        // them left, the opening's among them.
        std::latch started(16);
        std::latch done(1);
        std::vector<std::jthread> others;
        for (int t = 0; t < 16; ++t) {
            others.emplace_back([&] {
                const auto kept = std::make_unique<std::vector<char>>(64 * 1024, 1);
                started.count_down();
                done.wait();
            });
        }
        started.wait();
        recognizer.unload();
        recognizer.load();
        std::cout << "reopened " << resident() << '\n';
        done.count_down();
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
