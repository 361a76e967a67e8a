#pragma once
// One process-wide instance of a class, created on first use.
//
//   class Registry : public vy::soa::common::Singleton<Registry> { ... };
//   Registry& r = Registry::GetInstance();
//
// The instance is a function-local static: concurrent first callers wait for
// the one that builds it, and it is destroyed at process exit. A constructor
// that throws leaves nothing built; the next call tries again. The class
// stays constructible on its own (tests build private instances).

namespace vy::soa::common {

template <class T>
class Singleton {
public:
    static T& GetInstance() {
        static T instance;
        return instance;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() = default;
    ~Singleton() = default;
};

}  // namespace vy::soa::common
