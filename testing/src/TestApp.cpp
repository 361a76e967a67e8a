#include "vy/testing/TestApp.h"

namespace vy::testing {

std::string testAppPath() { return VY_TEST_APP_PATH; }

}  // namespace vy::testing
