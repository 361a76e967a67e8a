#pragma once
// The product catalogue: a product's base code from its feature name.
//
//   productdata::setCatalog({{"Signal_Toolbox", "SG"}});   // hosts and tests
//   std::string code = productdata::getBaseCodeFromFeatureName("Signal_Toolbox");   // "SG"

#include <map>
#include <string>

namespace productdata {

// The base code of the product with that feature name; throws
// std::out_of_range "No product with feature name <name>" for a name the
// catalogue does not hold.
std::string getBaseCodeFromFeatureName(const std::string& featureName);

// Replaces the catalogue (feature name to base code).
void setCatalog(std::map<std::string, std::string> featureToBaseCode);

}  // namespace productdata
