/*
 * Turns a path into its last component, stepping past a trailing separator, and an exception
 * pointer into its what() text or a fixed fallback.
 */
#include "OrvelinFineTune/Model/AppModelText.hpp"

namespace OrvelinFineTune::AppModelText {

std::string lastComponent(const std::filesystem::path& path) {
    auto name = path.filename();
    // For "/data/run/" the filename is empty, so the parent's name "run" is returned.
    if (name.empty()) {
        name = path.parent_path().filename();
    }
    return name.string();
}

std::string description(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace OrvelinFineTune::AppModelText
