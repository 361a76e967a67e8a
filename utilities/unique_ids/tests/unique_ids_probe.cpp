// Makes one random identifier and prints it, or the entropy error's call
// name and error number.
#include <cstdio>

#include <boost/uuid/entropy_error.hpp>

#include "foundation/id/ID.h"

int main() {
    try {
        std::printf("id %s\n", foundation::id::v2::ID::createUnique().toString().c_str());
        return 0;
    } catch (const boost::uuids::entropy_error& e) {
        std::printf("entropy_error %s %lld\n", e.what(), static_cast<long long>(e.errcode()));
        return 1;
    }
}
