// The outlier limits of each checkpoint tensor, worked out once per export of a model: the
// inlier and the outlier constant of one tensor both need them, and they are the slowest part of
// either. Any number of threads may ask at once; one asking for limits another is still working
// out waits for them.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "DarrowvaneCore/OutlierDecomposition.hpp"

namespace DarrowvaneCore {

class OutlierLimitsMemo {
public:
    // The limits of the values of the tensor `key` (transposed or not, which changes the order
    // of the sums), computed from `values` by the first caller.
    OutlierDecomposition::Limits of(const std::string& key, bool transposed, std::span<const float> values) {
        std::promise<OutlierDecomposition::Limits> promise;
        std::shared_future<OutlierDecomposition::Limits> result;
        bool first = false;
        {
            const std::lock_guard guard(lock_);
            const auto [entry, inserted] = entries_.try_emplace({key, transposed});
            if (inserted) {
                entry->second = promise.get_future().share();
                first = true;
            }
            result = entry->second;
        }
        if (first) {
            promise.set_value(OutlierDecomposition::limits(values));
        }
        return result.get();
    }

private:
    std::mutex lock_;
    std::map<std::pair<std::string, bool>, std::shared_future<OutlierDecomposition::Limits>> entries_;
};

}  // namespace DarrowvaneCore
