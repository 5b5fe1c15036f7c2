#include "ops/disk/data_copy.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Hashes what the kernel wrote into the copy, read back from the copy on a thread of its own,
// range after range in the order they were written; holes as zeros.
class Behind_HASH {
public:
    // copy: the copy's own descriptor (opened to write only): the copy is opened again to be
    // read, through the descriptor, so that it is the same file whatever its name.
    Behind_HASH(Disk_CALLS& disk, int copy, Data_HASH& hash)
        : m_Disk(disk), m_Out(::open(("/proc/self/fd/" + std::to_string(copy)).c_str(), O_RDONLY | O_CLOEXEC)),
          m_Hash(hash)
    {
        if (m_Out >= 0) m_Thread = std::thread([this] { Run(); });
    }
    ~Behind_HASH()
    {
        Finish();
        if (m_Out >= 0) ::close(m_Out);
    }
    bool Works() const { return m_Out >= 0; }

    // [at, at + n) of the copy holds data now; n < 0: -n zeros.
    void Range(off_t at, off_t n)
    {
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_Ranges.emplace_back(at, n);
        }
        m_Wake.notify_one();
    }
    // Waits until every range given is hashed (the caller then hashes on by itself).
    void Wait_Idle()
    {
        std::unique_lock<std::mutex> g(m_Lock);
        m_Idle.wait(g, [this] { return m_Ranges.empty() && !m_Busy; });
    }
    void Finish()
    {
        if (!m_Thread.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_End = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }

private:
    void Run()
    {
        static const char zeros[64 * 1024] = {};
        std::unique_ptr<char[]> buf(new (std::nothrow) char[k_Piece]);
        for (;;) {
            std::pair<off_t, off_t> r;
            {
                std::unique_lock<std::mutex> g(m_Lock);
                m_Busy = false;
                if (m_Ranges.empty()) m_Idle.notify_all();
                m_Wake.wait(g, [this] { return !m_Ranges.empty() || m_End; });
                if (m_Ranges.empty()) return;
                r = m_Ranges.front();
                m_Ranges.pop_front();
                m_Busy = true;
            }
            if (m_Lost) continue;
            if (r.second < 0) {
                for (off_t n = -r.second; n > 0; n -= (off_t)sizeof zeros)
                    m_Hash.Add(zeros, (size_t)std::min<off_t>(n, sizeof zeros));
                continue;
            }
            for (off_t at = r.first, end = r.first + r.second; at < end && !m_Lost;) {
                const ssize_t got = buf ? m_Disk.Read(m_Out, buf.get(), (size_t)std::min<off_t>(end - at, k_Piece), at) : -1;
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    m_Lost = true;
                    m_Hash.Lost();
                    break;
                }
                m_Hash.Add(buf.get(), (size_t)got);
                at += got;
            }
        }
    }

    static constexpr off_t k_Piece = 1 << 20;
    Disk_CALLS& m_Disk;
    const int m_Out;
    Data_HASH& m_Hash;
    std::mutex m_Lock;
    std::condition_variable m_Wake, m_Idle;
    std::deque<std::pair<off_t, off_t>> m_Ranges;
    bool m_End = false;
    bool m_Busy = false;
    bool m_Lost = false;  // the thread's own
    std::thread m_Thread;
};

// Errors of the destination alone: no other way of writing would fare better.
bool Is_Dst_Errno(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

class Data_COPY {
public:
    Data_COPY(Disk_CALLS& disk, const std::string& what, int in, int out, char* buf, size_t buf_size, size_t step,
              Data_STEPS& steps)
        : m_Disk(disk), m_What(what), m_In(in), m_Out(out), m_Buf(buf), m_Buf_Size(std::max<size_t>(buf_size, 1)),
          m_Step(std::max<size_t>(step, 1)), m_Steps(steps), m_Hash(steps.Hash()), m_Kernel(m_Hash == nullptr)
    {
    }

    // A big file: the kernel copies it, and the hash reads the copy behind it.
    void Hash_Behind()
    {
        if (!m_Hash) return;
        m_Behind = std::make_unique<Behind_HASH>(m_Disk, m_Out, *m_Hash);
        if (m_Behind->Works()) m_Kernel = true;
        else m_Behind.reset();
    }
    void End_Hash()
    {
        if (m_Behind) m_Behind->Finish();
    }

    // The hash's view of a hole: zeros.
    void Hash_Zeros(off_t n)
    {
        static const char zeros[64 * 1024] = {};
        if (n <= 0 || !m_Hash) return;
        if (m_Behind && m_Kernel) {
            m_Behind->Range(0, -n);
            return;
        }
        for (; n > 0; n -= (off_t)sizeof zeros) m_Hash->Add(zeros, (size_t)std::min<off_t>(n, sizeof zeros));
    }

    // [from, to) of the source into the same place of the copy. false when the copy ends
    // here (m_R tells why); true also when the source ended early.
    bool Range(off_t from, off_t to)
    {
        off_t at = from;
        while (at < to) {
            if (!m_Steps.Go()) return Fail(data_Cancelled, 0);
            const size_t n = (size_t)std::min<off_t>(to - at, (off_t)(m_Kernel ? m_Step : m_Buf_Size));
            if (!m_Kernel) {
                const ssize_t got = Read_At(at, n);
                if (got < 0) return false;
                if (got == 0) return true;
                if (m_Hash) m_Hash->Add(m_Buf, (size_t)got);
                if (!Write_At(at, (size_t)got)) return false;
                at += got;
                continue;
            }
            if (const int fault = m_Disk.At(Disk_STEP::Read_Data, m_What, at)) return Fail(data_Read_Failed, fault);
            if (const int fault = m_Disk.At(Disk_STEP::Write_Data, m_What, m_R.m_Written))
                return Fail(data_Write_Failed, fault);
            off_t a = at, b = at;
            const ssize_t w = m_Disk.Copy_Range(m_In, &a, m_Out, &b, n, 0);
            if (w < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                if (Is_Dst_Errno(err)) return Fail(data_Write_Failed, err);
                // Refused (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EPERM) or failed: reads and
                // writes go on from here, and tell of a failure which side it is.
                To_Buffer();
                continue;
            }
            // Nothing before the expected end: some file systems copy nothing and say so this
            // way; a read sees the real end.
            if (w == 0) {
                To_Buffer();
                continue;
            }
            if (m_Behind) m_Behind->Range(at, w);
            Count(w);
            at += w;
        }
        return true;
    }

    bool Fail(int result, int err)
    {
        m_R.m_Result = result;
        m_R.m_Errno = err;
        return false;
    }

    // At the end of a file: what is left starts on its way too, so the writing of many small
    // files overlaps their copying instead of all waiting for the final flush.
    void Send_Rest()
    {
        if (m_Unsent > 0) ::sync_file_range(m_Out, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_Unsent = 0;
    }


    Data_RESULT m_R;

private:
    // The kernel's copy ends here; a hash behind it catches up first, then the buffer feeds it.
    void To_Buffer()
    {
        m_Kernel = false;
        if (m_Behind) m_Behind->Wait_Idle();
    }

    ssize_t Read_At(off_t at, size_t n)
    {
        if (const int fault = m_Disk.At(Disk_STEP::Read_Data, m_What, at)) {
            Fail(data_Read_Failed, fault);
            return -1;
        }
        for (;;) {
            const ssize_t got = m_Disk.Read(m_In, m_Buf, n, at);
            if (got >= 0) return got;
            const int err = errno;
            if (err == EINTR) continue;
            // Opened non-blocking (a FIFO must not hang the open); some network and FUSE file
            // systems then fail reads of a regular file this way.
            if (err == EAGAIN && !m_Blocking) {
                m_Blocking = true;
                const int fl = ::fcntl(m_In, F_GETFL);
                if (fl != -1 && ::fcntl(m_In, F_SETFL, fl & ~O_NONBLOCK) == 0) continue;
            }
            Fail(data_Read_Failed, err);
            return -1;
        }
    }

    bool Write_At(off_t at, size_t n)
    {
        for (size_t done = 0; done < n;) {
            const int fault = m_Disk.At(Disk_STEP::Write_Data, m_What, m_R.m_Written);
            const ssize_t w = fault ? -1 : m_Disk.Write(m_Out, m_Buf + done, n - done, at + (off_t)done);
            if (w < 0) {
                const int err = fault ? fault : errno;
                if (err == EINTR) continue;
                return Fail(data_Write_Failed, err);
            }
            if (w == 0) return Fail(data_Write_Failed, EIO);
            Count(w);
            done += (size_t)w;
        }
        return true;
    }

    void Count(ssize_t w)
    {
        m_R.m_Written += w;
        m_Steps.Wrote(w, m_R.m_Written);
        // A big file's data starts on its way to the disk while the rest is copied, so that
        // the flush at the end of the run finds little left to write.
        // (The whole file is asked for: a sparse file's data does not lie end to end.)
        m_Unsent += w;
        if (m_Unsent >= k_Writeback_Step) {
            ::sync_file_range(m_Out, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_Unsent = 0;
        }
    }

    static constexpr off_t k_Writeback_Step = 8 << 20;
    off_t m_Unsent = 0;

    Disk_CALLS& m_Disk;
    const std::string& m_What;
    const int m_In, m_Out;
    char* const m_Buf;
    const size_t m_Buf_Size, m_Step;
    Data_STEPS& m_Steps;
    Data_HASH* const m_Hash;
    bool m_Kernel;
    std::unique_ptr<Behind_HASH> m_Behind;
    bool m_Blocking = false;
};

}  // namespace

Data_RESULT Copy_Data(Disk_CALLS& disk, const std::string& what, int in, int out, const struct stat& st, char* buf,
                      size_t buf_size, size_t step, Data_STEPS& steps)
{
    Data_COPY c(disk, what, in, out, buf, buf_size, step, steps);
    const off_t size = st.st_size;
    if (size >= k_Hash_Behind_Min) c.Hash_Behind();
    // Fewer blocks than bytes: the file has holes (or is packed). Only its data is copied; the
    // holes stay holes, and the size is set at the end.
    const bool sparse = size > 0 && (off_t)st.st_blocks * 512 < size;
    if (!sparse) {
        if (c.Range(0, size)) c.Send_Rest();
        c.End_Hash();
        return c.m_R;
    }
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole up to the end
            // No way to find the holes here: all of it is data.
            if (!c.Range(at, size)) return c.m_R;
            at = size;
            break;
        }
        if (data >= size) break;
        c.Hash_Zeros(data - at);
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (!c.Range(data, hole)) return c.m_R;
        at = hole;
    }
    c.Hash_Zeros(size - at);
    if (::ftruncate(out, size) != 0) c.Fail(data_Write_Failed, errno);
    else c.Send_Rest();
    c.End_Hash();
    return c.m_R;
}
