// Generates a source tree for the benchmarks: FILES files spread over FOLDERS folders in two
// levels, small files of varied size, fixed seed so every run builds the same tree.
//   gen_tree ROOT [FILES] [FOLDERS]
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_tree ROOT [FILES] [FOLDERS]\n");
        return 2;
    }
    const std::string root = argv[1];
    const long files = argc > 2 ? std::atol(argv[2]) : 100000;
    const long folders = argc > 3 ? std::atol(argv[3]) : 5000;
    const long top = folders < 50 ? folders : 50;
    mkdir(root.c_str(), 0755);
    std::mt19937 rng(1234);
    std::string block(16384, 'x');
    for (size_t i = 0; i < block.size(); ++i) block[i] = (char)('a' + rng() % 26);
    long made = 0;
    for (long d = 0; d < folders; ++d) {
        std::string dir = root + "/top" + std::to_string(d % top);
        mkdir(dir.c_str(), 0755);
        if (d >= top) {
            dir += "/sub" + std::to_string(d / top);
            mkdir(dir.c_str(), 0755);
        }
        const long want = files * (d + 1) / folders - made;
        for (long f = 0; f < want; ++f, ++made) {
            std::string path = dir + "/file" + std::to_string(f) + (f % 3 ? ".txt" : ".dat");
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                perror(path.c_str());
                return 1;
            }
            size_t size = rng() % 4096;
            if (write(fd, block.data(), size) != (ssize_t)size) perror("write");
            close(fd);
        }
    }
    std::printf("%ld files in %ld folders under %s\n", made, folders, root.c_str());
    return 0;
}
