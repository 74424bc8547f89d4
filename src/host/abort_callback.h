#pragma once

// The host's abort signal, passed to stream operations. Main thread only.
class abort_callback {
public:
    virtual bool is_aborting() const = 0;

protected:
    ~abort_callback() = default;
};

// A signal that never fires, for callers with nothing to abort.
class abort_callback_dummy final : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};
