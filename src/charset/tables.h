// The read-only character tables: two ASCII-to-EBCDIC maps and one from
// ISO 8859-1 to IBM-1047, the flags of the characters that text files are
// made of, and the native control characters.
#ifndef VEXT_CHARSET_TABLES_H_
#define VEXT_CHARSET_TABLES_H_

// dd conv=ebcdic, as POSIX gives it; one-to-one.
extern const unsigned char ascii_to_ebcdic[256];
// dd conv=ibm, as POSIX gives it; not one-to-one.
extern const unsigned char ascii_to_ibm[256];
// ISO 8859-1 to IBM-1047, with line feed giving 0x15 and next line 0x25.
extern const unsigned char latin1_to_ibm1047[256];

// 1 for tab, LF, VT, FF, CR, escape and 32..126; 0 for every other byte.
extern const unsigned char text_char_table[256];

// The table this build starts with: null in an ASCII build.
const unsigned char* native_translation_table();

// True for the bytes that are control characters in this build's native
// character set, those that the C0 and C1 controls and DEL become: below
// 0x20, 0x7F and 0x80-0x9F in ASCII; below 0x40 and one more in EBCDIC.
bool is_native_control(unsigned char byte);

#endif  // VEXT_CHARSET_TABLES_H_
