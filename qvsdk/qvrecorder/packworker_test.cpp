// The package worker: cancels within one piece and what a destroy leaves.
#include "packworker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "qvnet/threadmanager.h"

namespace {

using qvrecorder::CPackWorker;

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A worker owned by a network thread, as a download's job owns it; every owner call runs there
// and is waited for.
class PackWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_thread = qvnet::CThreadManager::Instance()->GetNextNetworkThread();
        ASSERT_TRUE(oxla_testing::WriteFile(m_dir.Path("small.txt"), "a small first file"));
        // Sixteen pieces of 64 KiB.
        ASSERT_TRUE(oxla_testing::WriteFile(m_dir.Path("big.flv"), std::string(1 << 20, 'b')));
    }
    void TearDown() override {
        if (m_worker != nullptr) {
            OnOwner([&] { m_worker.reset(); });
        }
    }

    void OnOwner(const std::function<void()>& fn) {
        oxla_testing::BoundedEvent ran;
        ASSERT_EQ(m_thread->PostFunction([&] {
            fn();
            ran.Signal();
        }),
                  QV_OK);
        ran.WaitFor(1, "the owner thread to run the call", oxla_testing::kLocalWaitBound);
    }

    void Make() {
        OnOwner([&] {
            m_worker = std::make_unique<CPackWorker>(
                Package(), m_thread, [this](size_t index, QvResult rv) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_results.emplace_back(index, rv);
                    m_reported.Signal();
                });
        });
    }

    // The packing thread stops before its second piece (the big file's first, after the small
    // file's only one) until the worker is asked to stop: whatever it packs after that is what
    // a stop costs.
    void HoldInsideTheBigFileUntilStopped() {
        CPackWorker* worker = m_worker.get();  // also asked while it is being destroyed
        m_worker->SetPieceHookForTesting([this, worker] {
            if (++m_pieces == 2) {
                m_holding.Signal();
                oxla_testing::WaitUntil([worker] { return worker->StopRequestedForTesting(); },
                                        "the worker to be stopped", oxla_testing::kLocalWaitBound);
            }
        });
    }

    std::vector<std::pair<size_t, QvResult>> Results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    std::string Package() const { return m_dir.Path("out.gr"); }

    oxla_testing::TempDir m_dir{"qvsdk_pack"};
    qvnet::CNetThread* m_thread = nullptr;
    std::unique_ptr<CPackWorker> m_worker;
    std::atomic<int> m_pieces{0};
    oxla_testing::BoundedEvent m_holding{oxla_testing::kLocalWaitBound};
    oxla_testing::BoundedEvent m_reported{oxla_testing::kLocalWaitBound};
    std::mutex m_mutex;  // guards m_results
    std::vector<std::pair<size_t, QvResult>> m_results;
};

// A cancel stops the file being packed within the piece it is at, not after the whole file,
// and removes the package; the cancelled file reports nothing.
TEST_F(PackWorkerTest, CancelStopsWithinOnePieceAndRemovesThePackage) {
    Make();
    HoldInsideTheBigFileUntilStopped();
    OnOwner([&] {
        m_worker->Add(0, m_dir.Path("small.txt"));
        m_worker->Add(1, m_dir.Path("big.flv"));
    });
    ASSERT_TRUE(m_holding.WaitFor(1, "the first piece of the big file"));
    OnOwner([&] { m_worker->Cancel(true); });
    EXPECT_EQ(m_pieces.load(), 2) << "pieces packed after the stop";
    EXPECT_FALSE(Exists(Package()));
    OnOwner([] {});  // results posted before the cancel returned have run
    EXPECT_EQ(Results(), (std::vector<std::pair<size_t, QvResult>>{{0, QV_OK}}));
}

// A worker dropped with its job leaves no half-written package, whether it was inside a file
// or waiting for the next one; a package it was told is whole stays.
TEST_F(PackWorkerTest, DestroyRemovesAnUnfinishedPackageAndKeepsAWholeOne) {
    struct Case {
        const char* what;
        bool midFile;  // destroyed while packing the big file (else after the small one)
        bool keep;
        bool packageStays;
    } cases[] = {
        {"inside a file", true, false, false},
        {"between files", false, false, false},
        {"whole and kept", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_pieces = 0;
        Make();
        if (c.midFile) {
            HoldInsideTheBigFileUntilStopped();
            OnOwner([&] {
                m_worker->Add(0, m_dir.Path("small.txt"));
                m_worker->Add(1, m_dir.Path("big.flv"));
            });
            ASSERT_TRUE(m_holding.WaitFor(1, "the first piece of the big file"));
        } else {
            const int before = m_reported.Count();
            OnOwner([&] { m_worker->Add(0, m_dir.Path("small.txt")); });
            ASSERT_TRUE(m_reported.WaitFor(before + 1, "the small file's result"));
            EXPECT_EQ(Results().back(), std::make_pair(size_t{0}, QV_OK));
            ASSERT_TRUE(Exists(Package()));
            if (c.keep) {
                OnOwner([&] { m_worker->KeepPackage(); });
            }
        }
        OnOwner([&] { m_worker.reset(); });
        EXPECT_EQ(Exists(Package()), c.packageStays);
        if (c.packageStays) {
            CGRFileReader reader;
            ASSERT_EQ(reader.Open(Package()), QV_OK);
            ASSERT_EQ(reader.Entries().size(), 1u);
            EXPECT_EQ(reader.Entries()[0]->name, "small.txt");
        }
        EXPECT_LE(m_pieces.load(), 2) << "pieces packed after the stop";
        ::unlink(Package().c_str());
    }
}

}  // namespace
