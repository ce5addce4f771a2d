#include "shared_memory.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace korvane::capture {

struct SharedMemory::Segment {
  XShmSegmentInfo info{};
};

namespace {

bool failed_request = false;

int note_failure(Display*, XErrorEvent*) {
  failed_request = true;
  return 0;
}

// Whether the server could attach the segment: it cannot when it runs on another machine, and
// says so only by an error, which must not end the tool.
bool server_attaches(Display* display, XShmSegmentInfo& info) {
  failed_request = false;
  auto previous = XSetErrorHandler(note_failure);
  XShmAttach(display, &info);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !failed_request;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::attach(Display* display, std::size_t bytes) {
  if (!XShmQueryExtension(display)) return nullptr;
  std::unique_ptr<SharedMemory> shared(new SharedMemory);
  shared->segment_ = std::make_unique<Segment>();
  XShmSegmentInfo& info = shared->segment_->info;
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return nullptr;
  void* memory = shmat(info.shmid, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  info.shmaddr = static_cast<char*>(memory);
  info.readOnly = False;
  const bool attached = server_attaches(display, info);
  // Gone with the last detach.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached) return nullptr;
  shared->attached_to_ = display;
  return shared;
}

SharedMemory::~SharedMemory() {
  if (!segment_) return;
  if (attached_to_) XShmDetach(attached_to_, &segment_->info);
  if (segment_->info.shmaddr) shmdt(segment_->info.shmaddr);
}

char* SharedMemory::memory() const { return segment_->info.shmaddr; }

void* SharedMemory::segment_info() const { return &segment_->info; }

}  // namespace korvane::capture
