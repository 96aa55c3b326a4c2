// The sparse form: a bit mask over all positions and the non-zero values in order.
#include "DarrowvaneCore/WeightEncoding.hpp"

namespace DarrowvaneCore::WeightEncoding {
using Platform::Float16;

Sparse sparse(std::span<const Float16> values) {
    Sparse result;
    result.mask.assign((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Clearing the sign bit leaves 0 exactly for positive and negative zero.
        if ((values[i].bits & 0x7FFFu) != 0) {
            result.mask[i / 8] = static_cast<std::uint8_t>(result.mask[i / 8] | (1u << (i % 8)));
            result.values.push_back(values[i]);
        }
    }
    return result;
}

}  // namespace DarrowvaneCore::WeightEncoding
