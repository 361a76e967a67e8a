#pragma once
// Declared with the rest of the framework.
#include "cppmicroservices/Framework.h"
