// The shared-data library seen from this process and from a second one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shared_data/sheave_data.h"
#include "testing/own_process.h"

extern char** environ;

namespace {

// Runs the peer program with `args` and returns its standard output.
std::string RunPeer(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  std::string program = SHEAVE_DATA_PEER_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(pipe_fds[0]);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "peer failed";
  return out;
}

// The library's state lasts as long as this process: each test leaves both
// sample queues empty behind it.
class SharedData : public ::testing::Test {
 protected:
  void TearDown() override {
    Ext_Flush_Mod_Data();
    Ext_Flush_Demod_Data();
  }
};

TEST_F(SharedData, SecondProcessSeesAndChangesTheState) {
  Ext_Write_Test_Lib_Path("/opt/q4700/options/libP25.so");
  ASSERT_EQ(SIO_Set(1, 1), 0);
  ASSERT_EQ(SIO_Set(2, 0x3F800000), 0);
  Set_FFT_Bins(600);
  Get_MagSpectrum_Ptr()[599] = -12.5;
  VLB_Set_ConfigRx(1);
  sheave::CircBuf* stream = VLB_Get_Stream_Ptr();
  stream->Open = 1;
  stream->Capacity = 480000;
  std::strcpy(stream->Name, "VLB IQ Stream");
  const double audio[3] = {0.25, -1.5, 3.0};
  ASSERT_EQ(Ext_Write_Demod_Data(audio, 3), 0);

  const std::string out =
      RunPeer({"read-path", "sio-get", "1", "sio-get", "2", "bins", "mag", "599", "vlb", "stream",
               "read-demod", "5", "write-mod", "1.5,2.5", "write-path", "/opt/other.so"});
  EXPECT_EQ(out,
            "path=/opt/q4700/options/libP25.so\n"
            "sio1=0,1\n"
            "sio2=0,1065353216\n"
            "bins=600\n"
            "mag599=-12.5\n"
            "vlb=1,0\n"
            "stream=1,480000,VLB IQ Stream\n"
            "demod=2,3:0.25,-1.5,3\n");

  // What the peer wrote is here; the peer emptied the demodulated queue.
  char path[sheave_data::kLibPathBytes] = {};
  Ext_Read_Test_Lib_Path(path);
  EXPECT_STREQ(path, "/opt/other.so");
  double mod[4] = {};
  int count = 4;
  EXPECT_EQ(Ext_Read_Mod_Data(mod, &count), sheave_data::kReadShort);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(mod[0], 1.5);
  EXPECT_EQ(mod[1], 2.5);
  count = 1;
  EXPECT_EQ(Ext_Read_Demod_Data(mod, &count), sheave_data::kReadShort);
  EXPECT_EQ(count, 0);
}

TEST_F(SharedData, NewFirstProcessStartsFresh) {
  // A process that has not touched the library: the writer is the only
  // holder, and the state goes with it.
  if (!q4700_test::InOwnProcess()) return;
  EXPECT_EQ(RunPeer({"write-path", "/stale.so", "sio-set", "1", "1", "read-path"}),
            "path=/stale.so\n");
  EXPECT_EQ(RunPeer({"read-path", "sio-get", "1"}), "path=\nsio1=0,0\n");
}

TEST_F(SharedData, FlushEmptiesOnlyItsQueue) {
  const double samples[2] = {1.0, 2.0};
  unsigned mod_count = 2;
  Ext_Write_Mod_Data(samples, &mod_count);
  Ext_Write_Demod_Data(samples, 2);
  Ext_Flush_Mod_Data();
  RunPeer({"write-mod", "7"});  // the peer writes after the flush

  double out[4];
  int count = 4;
  EXPECT_EQ(Ext_Read_Mod_Data(out, &count), sheave_data::kReadShort);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(out[0], 7.0);
  Ext_Flush_Demod_Data();
  EXPECT_EQ(RunPeer({"read-demod", "2"}), "demod=2,0:\n");
}

TEST_F(SharedData, FullQueueKeepsTheNewestSamples) {
  std::vector<double> samples(sheave_data::kModQueueSamples + 10);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<double>(k);
  unsigned count = static_cast<unsigned>(samples.size() - 5);
  Ext_Write_Mod_Data(samples.data(), &count);
  count = 5;
  Ext_Write_Mod_Data(samples.data() + samples.size() - 5, &count);

  std::vector<double> out(sheave_data::kModQueueSamples + 1);
  int asked = static_cast<int>(out.size());
  EXPECT_EQ(Ext_Read_Mod_Data(out.data(), &asked), sheave_data::kReadShort);
  ASSERT_EQ(asked, sheave_data::kModQueueSamples);
  EXPECT_EQ(out[0], 10.0);
  EXPECT_EQ(out[static_cast<std::size_t>(asked) - 1], static_cast<double>(samples.size() - 1));
}

TEST_F(SharedData, ReadsAnswerFullShortAndErrors) {
  const double samples[3] = {1, 2, 3};
  Ext_Write_Demod_Data(samples, 3);
  double out[3];
  int count = 2;
  EXPECT_EQ(Ext_Read_Demod_Data(out, &count), sheave_data::kReadFull);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Ext_Read_Demod_Data(nullptr, &count), sheave_data::kReadNoData);
  EXPECT_EQ(Ext_Read_Demod_Data(out, nullptr), sheave_data::kReadNoData);
  count = -1;
  EXPECT_EQ(Ext_Read_Demod_Data(out, &count), sheave_data::kReadBadCount);
  EXPECT_EQ(Ext_Write_Demod_Data(samples, -1), -1);
  int value = 0;
  EXPECT_EQ(SIO_Get(sheave_data::kSioChannels, &value), -1);
  EXPECT_EQ(SIO_Set(-1, 5), -1);
}

TEST_F(SharedData, LongPathIsCutToTheBuffer) {
  const std::string long_path(400, 'a');
  Ext_Write_Test_Lib_Path(long_path.c_str());
  char path[sheave_data::kLibPathBytes];
  std::memset(path, 'x', sizeof path);
  Ext_Read_Test_Lib_Path(path);
  EXPECT_EQ(std::strlen(path), static_cast<std::size_t>(sheave_data::kLibPathBytes - 1));
  Ext_Write_Test_Lib_Path(nullptr);
  Ext_Read_Test_Lib_Path(path);
  EXPECT_STREQ(path, "");
}

}  // namespace
