#pragma once
// A view of a vector that its holder hands to a hook: the hook may look at
// the elements and remove some, never add any.
//
//     void Find(const BundleContext&, ShrinkableVector<Bundle>& bundles) {
//         for (auto it = bundles.begin(); it != bundles.end();)
//             it = hidden(*it) ? bundles.erase(it) : it + 1;
//     }

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace cppmicroservices {

template <class E>
class ShrinkableVector {
public:
    using container_type = std::vector<E>;
    using iterator = typename container_type::iterator;
    using const_iterator = typename container_type::const_iterator;
    using size_type = typename container_type::size_type;

    explicit ShrinkableVector(container_type& container) : container_(container) {}

    iterator begin() { return container_.begin(); }
    iterator end() { return container_.end(); }
    const_iterator begin() const { return container_.begin(); }
    const_iterator end() const { return container_.end(); }

    size_type size() const { return container_.size(); }
    bool empty() const { return container_.empty(); }

    // std::out_of_range past the end.
    E& at(size_type i) { return container_.at(i); }
    const E& at(size_type i) const { return container_.at(i); }
    E& operator[](size_type i) { return container_[i]; }
    const E& operator[](size_type i) const { return container_[i]; }

    // The element after the removed one.
    iterator erase(iterator pos) { return container_.erase(pos); }
    iterator erase(iterator first, iterator last) { return container_.erase(first, last); }
    void pop_back() { container_.pop_back(); }
    void clear() { container_.clear(); }

private:
    container_type& container_;
};

}  // namespace cppmicroservices
