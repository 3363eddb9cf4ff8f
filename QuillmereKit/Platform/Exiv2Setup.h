#pragma once
// Process-wide setup of Exiv2 and the lock that guards it.
//
// Exiv2 keeps process-wide state for XMP (its namespace registry and that of
// the XMP toolkit inside it), which its parser changes while it parses an XMP
// packet, also inside a JPEG or TIFF read, without a lock of its own: parsing
// on two threads at once can lose a namespace or fail. So every use of Exiv2
// holds the lock of lockExiv2(); it also makes sure that Exiv2 is set up:
// the XMP toolkit initialised (with the same lock for its namespace
// registrations), reading of ISO base-media RAW files (CR3) turned on, and
// Exiv2's warnings silenced (they would go to stderr; failures reach callers
// as error values instead). The lock is recursive, so nested calls are fine.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qm {

// Sets Exiv2 up once; thread-safe, and cheap after the first call.
void prepareExiv2();

// Holds the Exiv2 lock until the returned object goes away.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockExiv2();

// Whether an XMP packet is small enough in structure for the XMP toolkit,
// whose parser and writer take time that grows with the square of the number
// of properties of one node: 40,000 properties take ten seconds, a few
// megabytes of them minutes. At most 20,000 elements and attributes that are
// not array items, and 100,000 array items (rdf:li), pass.
bool xmpPacketWithinLimits(std::string_view packet);

// Keeps what the XMP prefixes mean for the whole process while packets from
// files are parsed. Exiv2 registers every namespace that a packet declares
// under the packet's own prefix, process-wide, and overwrites the namespace
// that the prefix had: a packet that binds "exif" to some other URI would
// move the dates of every photo written afterwards into that namespace, and
// a namespace URI holding a quote is later written out unescaped, which makes
// the XMP of the next photo malformed. The XMP toolkit inside Exiv2 keeps a
// namespace map of its own, which a packet can put out of line with Exiv2's.
// Made before Exiv2 parses XMP (also inside an image read), the guard notes
// the registrations; `restore`, or the destructor, takes back every new
// registration of a standard prefix (Exiv2's own and XML's) and of a
// namespace URI that cannot be written back, gives the standard prefixes
// their namespaces again and puts the toolkit's map in line. A custom prefix
// means the namespace it was last read with. Use it while holding
// lockExiv2().
class XmpNamespaceGuard {
public:
    XmpNamespaceGuard();
    ~XmpNamespaceGuard();
    XmpNamespaceGuard(const XmpNamespaceGuard&) = delete;
    XmpNamespaceGuard& operator=(const XmpNamespaceGuard&) = delete;

    // Undoes the changes; true when the XMP parsed since tried to change the
    // meaning of a standard prefix or declared a namespace that cannot be
    // written out (such XMP is not used).
    bool restore();

    // Tells the guard the text of an XMP packet parsed while it is held. The
    // XMP toolkit takes the prefix of every namespace declaration that it
    // parses as the namespace's prefix from then on, also for a standard
    // namespace under another prefix (Adobe tools wrote the XMP basic
    // namespace as "xap" before 2005), and would write every later packet
    // with it, while Exiv2's registry stays as it was. `restore` puts the
    // toolkit's map back in line after a packet that binds a known namespace
    // to another prefix, and after parsing it was not told about; packets
    // with the standard bindings only cost no more.
    void parsed(std::string_view packet);

private:
    // What the packets parsed under the guard bind, as far as it was told.
    enum class Bindings { unknown, standard, rebinding };

    std::map<std::string, std::string> before_;  // namespace URI -> prefix
    Bindings bindings_ = Bindings::unknown;
    bool restored_ = false;
};

} // namespace qm
