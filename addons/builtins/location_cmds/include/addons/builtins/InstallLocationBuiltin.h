#pragma once
// Built-in functions of the desktop language that read and set the add-on
// installation and registration folders. Each has the host's signature and
// runs on the calling interpreter thread.
//
//   folder = getFolderToInstall()         char row vector
//   folder = getFolderToRegister()        char row vector
//   setFolderToInstallAndRegister(installationFolder, registrationFolder)
//
// Folders are char row vectors or string scalars; an empty text stands for
// an empty path. Argument-count errors, argument errors and failures of the
// install location (for example no settings tree) reach the host; a getter
// that fails leaves its output unset.

struct zqArray_tag;

namespace addons {

void getFolderToRegister(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void getFolderToInstall(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
void setFolderToInstallAndRegister(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);

}  // namespace addons
