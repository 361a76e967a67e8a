#pragma once
// Built-in functions of the desktop language over the add-on registry. Each
// has the host's signature and runs on the calling interpreter thread.
//
//   addAddOnBuiltin(identifier, version, enable, installedFolder)
//   removeAddOnBuiltin(identifier, version)      (also enable..., disable...)
//   tf = isAddOnEnabledBuiltin(identifier, version)
//   records = getInstalledAddOnsMetadata()      N-by-1 struct, twelve fields
//
// Texts are char row vectors or string scalars; the enable flag is a
// logical scalar. A registry that reports a failure raises a language error
// carrying the registry's message ("addons:registry:OperationFailed"), so a
// failed listing is not taken for "no add-ons".

#include <string>

#include "fl/ustring.h"
#include "resource_core/BaseMsgID.h"
#include "zq/zq.h"

namespace addons {

namespace registry {

// The enable flag of addAddOnBuiltin is not a logical scalar.
class EnabledParameterNotBoolean : public resource_core::BaseMsgID {
public:
    EnabledParameterNotBoolean() : BaseMsgID("addons:registry", "EnabledParameterNotBoolean") {}
    fl::ustring messageText() const { return u"Enabled parameter is not boolean"; }
};

// The registry refused or failed an operation; its message is the one
// argument and the text.
class OperationFailed : public resource_core::BaseMsgID {
public:
    explicit OperationFailed(const std::string& registryMessage);
    fl::ustring messageText() const;
};

}  // namespace registry

void addAddOnBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void removeAddOnBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void enableAddOnBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void disableAddOnBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void isAddOnEnabledBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void getInstalledAddOnsMetadata(int nlhs, matrix::unique_zqarray_ptr plhs[], int nrhs, const zqArray_tag* prhs[]);

}  // namespace addons
