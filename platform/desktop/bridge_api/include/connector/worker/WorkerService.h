#pragma once
// The connector's worker service, handed to the components its life cycle
// starts; they keep it and ask nothing of it here.

#include <memory>

namespace connector::worker {

class WorkerService {
public:
    using Ptr = std::shared_ptr<WorkerService>;
    virtual ~WorkerService() = default;
};

}  // namespace connector::worker
