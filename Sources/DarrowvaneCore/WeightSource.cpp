/*
 * Gives each WeightSource part its lowercase name, and gives "full" for a value outside the
 * enumeration.
 */
#include "DarrowvaneCore/WeightSource.hpp"

namespace DarrowvaneCore {

std::string_view partName(WeightSource::Part part) {
    switch (part) {
        case WeightSource::Part::full:
            return "full";
        case WeightSource::Part::inlier:
            return "inlier";
        case WeightSource::Part::outlier:
            return "outlier";
    }
    return "full";
}

}  // namespace DarrowvaneCore
