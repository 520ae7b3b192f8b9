// Asset files read and decoded ahead on a thread of their own, directory
// after directory, while the main thread makes GL objects. Whatever the
// thread could not read or decode, and any file changed since it was read, is
// left to the caller's own loader, which then reads it in turn and says why:
// nothing on the thread logs or ends the run.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace prefetch {

// What tells a file's contents apart cheaply: its size and last write time.
struct Stamp {
    uint64_t size = 0;
    uint64_t lastModified = 0;
    bool operator==(const Stamp& other) const = default;
};

// The regular file's stamp now, or nothing.
std::optional<Stamp> stamp(const std::string& fullPath);
// The whole regular file and its stamp when read, or nothing.
std::optional<std::string> readWhole(const std::string& fullPath, Stamp& stamped);
// The asset source's directory, or nothing when the assets are no files
// below a directory (then nothing is read ahead).
std::optional<std::string> assetSourceDirectory();
// The names of the files (not directories) of fullPath, as the loaders list
// them; none when it cannot be listed.
std::vector<std::string> listFiles(const std::string& fullPath);

} // namespace prefetch

// The decoded files of one directory, when the thread gets to it.
template <class T>
class Prefetched {
public:
    // The decoded file at path (as the loaders name it, "meshes/face.obj"), if
    // the thread decoded it and the file is unchanged since; each at most
    // once. Waits for the thread to finish the directory.
    std::optional<T> take(const std::string& path)
    {
        if (work.valid()) {
            try {
                done = work.get();
            } catch (const std::future_error&) {
                // The thread never started: nothing was read ahead.
            }
        }
        auto found = done.find(path);
        if (found == done.end())
            return std::nullopt;
        Entry entry = std::move(found->second);
        done.erase(found);
        if (prefetch::stamp(prefix + path) != entry.stamp)
            return std::nullopt;
        return std::move(entry.decoded);
    }

private:
    friend class Prefetch;
    struct Entry {
        T decoded;
        prefetch::Stamp stamp;
    };
    std::future<std::map<std::string, Entry>> work;
    std::map<std::string, Entry> done;
    std::string prefix; // the asset source's directory
};

class Prefetch {
public:
    // Reads below sourceDirectory (a prefix, as the asset source's name).
    explicit Prefetch(std::string sourceDirectory) : source(std::move(sourceDirectory)) {}
    // Waits for the thread.
    ~Prefetch()
    {
        if (thread.joinable())
            thread.join();
    }
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // Reads every file of directory (as the loaders name it, "meshes/") and
    // decodes it into `into`, after the directories added before. decode runs
    // on the thread and returns nothing for what it refuses.
    template <class T>
    void add(const std::string& directory, std::function<std::optional<T>(std::string_view bytes)> decode,
             Prefetched<T>& into)
    {
        if (thread.joinable())
            return;
        into.prefix = source;
        auto result = std::make_shared<std::promise<std::map<std::string, typename Prefetched<T>::Entry>>>();
        into.work = result->get_future();
        jobs.push_back([directory, prefix = source, decode = std::move(decode), result] {
            std::map<std::string, typename Prefetched<T>::Entry> done;
            try {
                for (const std::string& name : prefetch::listFiles(prefix + directory)) {
                    prefetch::Stamp stamped;
                    std::optional<std::string> bytes = prefetch::readWhole(prefix + directory + name, stamped);
                    if (!bytes)
                        continue;
                    std::optional<T> decoded = decode(*bytes);
                    if (decoded)
                        done.emplace(directory + name, typename Prefetched<T>::Entry{std::move(*decoded), stamped});
                }
            } catch (const std::exception&) {
                // Out of memory, say: the rest is loaded in turn.
            }
            result->set_value(std::move(done));
        });
    }
    // Starts the thread on what was added; nothing can be added after. When
    // no thread can be made, nothing is read ahead.
    void start()
    {
        if (jobs.empty() || thread.joinable())
            return;
        try {
            thread = std::thread([jobs = std::move(jobs)] {
                for (const std::function<void()>& job : jobs)
                    job();
            });
        } catch (const std::system_error&) {
        }
    }

    // The directory it reads below.
    const std::string& sourceDirectory() const { return source; }

private:
    std::string source;
    std::vector<std::function<void()>> jobs;
    std::thread thread;
};
