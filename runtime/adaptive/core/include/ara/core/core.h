#pragma once
// All adaptive core types at once.

#include <ara/core/error_code.h>
#include <ara/core/error_domain.h>
#include <ara/core/exception.h>
#include <ara/core/instance_specifier.h>
#include <ara/core/posix_error_domain.h>
#include <ara/core/result.h>
#include <ara/core/span.h>
#include <ara/core/string.h>
#include <ara/core/string_view.h>
