/*
 * Measures how many matrix buffers a stretch of code allocates. Construction installs the counter,
 * destruction restores the earlier allocator, and the memory work goes to OpenCV's standard one.
 * Nested counters must end in reverse order.
 */
#pragma once
#include <atomic>

#include <opencv2/core.hpp>

// Counts the matrix buffers OpenCV allocates while it is installed as the
// default allocator (every cv::Mat::create that needs new memory passes here).
class mat_alloc_counter : public cv::MatAllocator {
public:
    mat_alloc_counter()
        : base_(cv::Mat::getStdAllocator()), previous_(cv::Mat::getDefaultAllocator()) {
        cv::Mat::setDefaultAllocator(this);
    }
    ~mat_alloc_counter() override { cv::Mat::setDefaultAllocator(previous_); }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // Given data means the caller's own memory is being wrapped, which is no new buffer.
        if (!data) count_.fetch_add(1, std::memory_order_relaxed);
        return base_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return base_->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override { base_->deallocate(u); }

    long count() const { return count_.load(); }
    void reset() { count_.store(0); }

private:
    cv::MatAllocator* base_;
    cv::MatAllocator* previous_;
    // Mutable because allocate is const, atomic because OpenCV may allocate on several threads.
    mutable std::atomic<long> count_{0};
};
