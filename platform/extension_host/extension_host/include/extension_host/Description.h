#pragma once
// The runner's description of one call: how many outputs to ask for and the
// input arrays, as JSON.
//
//   {"nlhs": 1, "inputs": [
//       {"class": "char", "text": "abc"},
//       {"class": "double", "dims": [1, 2], "data": [1, 2.5], "imag": [0, 1]},
//       {"class": "uint8", "dims": [1, 3], "data": [1, 2, 3]},
//       {"class": "logical", "dims": [1, 1], "data": [true]},
//       {"class": "char", "dims": [2, 1], "data": [97, 98]},
//       {"class": "cell", "dims": [1, 2], "cells": [null, {"class": "double", "dims": [1, 1], "data": [1]}]},
//       {"class": "struct", "dims": [1, 1], "fields": ["a", "b"], "values": [null, {...}]},
//       {"class": "string", "dims": [1, 2], "strings": ["x", null]},
//       {"class": "sparse", "dims": [3, 3]},
//       null]}
//
// "dims" defaults to [1, N] for the data given ([1, 1] for cells, structs
// and strings without data). Struct values run element by element, fields in
// order within each. null stands for an unset slot (in cells and structs),
// a missing string, or a null input. Nesting deeper than 64 levels, data
// that does not fit the class, a count that does not match the dimensions,
// unknown classes or keys of the wrong type are refused with
// DescriptionError, and nothing is created.

#include <stdexcept>
#include <string>
#include <vector>

#include "zq/zq.h"

namespace extension_host {

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CallDescription {
    int nlhs = 1;
    std::vector<matrix::unique_zqarray_ptr> inputs;
};

CallDescription parseDescription(const std::string& json);

}  // namespace extension_host
