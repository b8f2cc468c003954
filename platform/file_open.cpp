// The open that block files and text files share.
#include "file_open.h"

#include "io_result.h"

FileIdentity identity_of_handle(HostHandle handle)
{
    HostStatus st;
    return host_status(handle, st) == 0 ? st.identity : FileIdentity{};
}

HostHandle open_host_file(const std::string& path, HostOpen how, FileStatus* status, bool listed_regular)
{
    HostHandle handle = NoHandle;
    if (HostError e = host_open(path.c_str(), how, handle)) {
        set_io_result(code_from_host_error(e, HostOp::Open));
        return NoHandle;
    }
    if (listed_regular && status == nullptr) return handle;
    HostStatus st;
    if (HostError e = host_status(handle, st)) {
        set_io_result(code_from_host_error(e, HostOp::Other));
        host_close(handle);
        return NoHandle;
    }
    if (st.kind != HostKind::Regular && st.kind != HostKind::Device) {
        host_close(handle);
        set_io_result(5);  // a directory, FIFO or socket is no file here
        return NoHandle;
    }
    // Only a device waits for data; on a regular file the open that kept from waiting on
    // a FIFO changes nothing.
    if (st.kind == HostKind::Device) host_allow_waiting(handle);
    if (status != nullptr) {
        status->identity = st.identity;
        status->read_only = how == HostOpen::Read;
        status->size = st.size;
        status->modified = st.modified;
    }
    return handle;
}
