#pragma once
// The product's global locale: a locale name per category.
//
//   std::string lang = fl::i18n::QvLocale::global().name(fl::i18n::QvLocale::messages);  // "en_US"
//
// The global locale starts as "en_US" in every category; the host (or a
// test) replaces it with setGlobal.

#include <array>
#include <string>

namespace fl::i18n {

class QvLocale {
public:
    enum Category : int { ctype = 0, numeric = 1, time = 2, collate = 3, monetary = 4, messages = 5, all = 6 };

    // Every category named name.
    explicit QvLocale(const std::string& name = "en_US");

    // A copy of the process's global locale. Throws std::runtime_error
    // while a test has made the query fail (testing::setGlobalQueryFails).
    static QvLocale global();
    // Replaces the process's global locale.
    static void setGlobal(const QvLocale& locale);

    // The name of one category; std::out_of_range for a category outside 0..5.
    std::string name(int category) const;
    // Renames one category (all: every one); std::out_of_range as name.
    void setName(int category, const std::string& name);

private:
    std::array<std::string, 6> names_;
};

namespace testing {
// While on, QvLocale::global() throws std::runtime_error "locale query failed".
void setGlobalQueryFails(bool fails);
}  // namespace testing

}  // namespace fl::i18n
