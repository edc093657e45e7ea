#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into seeds/<target>/: answers
shaped as the module sends them, cpuinfo files, numbers and texts, each laid
out as its target reads its input. Run it again after changing a layout."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")


def write(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


# receive_window: capacity selector (0: 200, 1: 100), first length, second
# length, shape (bit 7: the second text closes the stream; low bits: repeats
# of the lead-in less 1), first, second, lead-in.
def window(name, lead_in, first, second="", selector=0, second_closes=False, repeats=1):
    shape = (0x80 if second_closes else 0) | (repeats - 1)
    data = bytes([selector, len(first), len(second), shape])
    data += (first + second + lead_in).encode("latin-1")
    write("receive_window", name, data)


STORED = '"REC UNREAD","+31612345678","","26/12/22,10:15:00+04"\r\n'
window("probe_answered", "AT\r\r\n", "OK")
window("signal_quality", "AT+CSQ\r\r\n+CSQ: 11,99\r\n\r\n", "OK")
window("echo_off_answer", "\r\n+CPIN: READY\r\n\r\n", "OK")
window("report_between_echo_and_answer", 'AT+CGREG?\r\r\n+CMTI: "SM",3\r\n\r\n', "+CGREG: 0,1")
window("registration_roaming", "AT+CGREG?\r\r\n+CGREG: 0,5\r\n\r\nOK\r\n", "+CGREG: 0,1")
window("location_report", 'AT+CGREG?\r\r\n+CGREG: 2,1,"3AF2","04DE9AE"\r\n\r\n', "OK")
window("packet_echo", "", "AT+CGACT?")
window("message_prompt", 'AT+CMGS="+31612345678"\r\r\n', ">")
window("error_or_ok", "AT+CMGF=1\r\r\n", "OK", "ERROR", selector=1, second_closes=True)
window("no_sim", "AT+CPIN?\r\r\n", "OK", "+CME ERROR: 10", selector=1, second_closes=True)
window("invalid_index", "AT+CMGR=9\r\r\n", "+CMGR:", "+CMS ERROR: 321", selector=1,
       second_closes=True)
window("sent_after_ctrl_z", "\r\n\x1a\r\n+CMGS: 17\r\n\r\n", "OK")
window("long_stored_message", "AT+CMGR=1\r\r\n+CMGR: " + STORED + "x" * 400 + "\r\n\r\n", "OK")
window("brown_out_garbage", "\x00\xff\xff\x1a\x00\xfe\x80RDY\x00\xff", "OK", repeats=4)
window("start_up_reports", "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n",
       "SMS Ready")
window("tiny_window", "AT\r\r\nO", "OK", selector=4 * 3 + 2)
window("awaited_longer_than_window", "AT\r\r\n", "OK", selector=4 * 1 + 2)

# message_read: what follows "+CMGR:".
write("message_read", "short", " " + STORED + "Hello there\r\n\r\nOK\r\n")
write("message_read", "ok_inside_text", " " + STORED + "It is OK now\r\n\r\nOK\r\n")
write("message_read", "longer_than_buffer", " " + STORED + ("0123456789" * 40) + "\r\n\r\nOK\r\n")
write("message_read", "nul_in_text", " " + STORED + "a\x00b\r\n\r\nOK\r\n")
write("message_read", "split_ok", " " + STORED + "text\r\n\r\nO")
write("message_read", "garbage", "\xff\x00\x1a\x1b\xfe")

# revision: mode 0 a whole cpuinfo file, 1 one line, 2 the code of a
# Revision line, 3 a linux,revision property, 4 a soc/ranges property.
PI3 = ("processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nBogoMIPS\t: 38.40\n"
       "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm crc32\n"
       "CPU implementer\t: 0x41\nCPU part\t: 0xd03\n\n"
       "Hardware\t: BCM2835\nRevision\t: {code}\nSerial\t\t: 00000000deadbeef\n"
       "Model\t\t: Raspberry Pi 3 Model B Rev 1.2\n")
for code in ["a02082", "a22082", "a020d3", "a01041", "0002", "000e", "9000c1", "abc"]:
    write("revision", "cpuinfo_" + code, b"\x00" + PI3.format(code=code).encode())
write("revision", "cpuinfo_without_revision", b"\x00" + PI3.replace("Revision", "Revisio").encode())
write("revision", "cpuinfo_long_line", b"\x00" + ("Revision\t: " + "f" * 200 + "3\n").encode())
write("revision", "cpuinfo_no_line_end", b"\x00Hardware\t: BCM2835\nRevision\t: a02082")
write("revision", "line_plain", b"\x01Revision\t: a02082\n")
write("revision", "line_one_digit", b"\x012")
write("revision", "line_no_digit", b"\x01Revision\t: abc\n")
for code in ["a02082", "a22082", "a020d3", "0002", "0003", "a01041", "000e", "9000c1", "abc"]:
    write("revision", "code_" + code, b"\x02" + code.encode())
for code in [0xa02082, 0xc03111, 0x0002]:
    write("revision", "device_tree_revision_%x" % code, b"\x03" + code.to_bytes(4, "big"))
def cells(*values):
    return b"".join(v.to_bytes(4, "big") for v in values)
write("revision", "soc_ranges_pi3", b"\x04" + cells(0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x1000))
write("revision", "soc_ranges_pi4", b"\x04" + cells(0x7E000000, 0, 0xFE000000, 0x01800000, 0x7C000000, 0, 0xFC000000, 0x02000000))

# matcher: pattern length less 1, terminator length, pattern, terminator,
# the bytes that arrive.
def match(name, pattern, stop, stream):
    write("matcher", name, bytes([len(pattern) - 1, len(stop)]) + (pattern + stop + stream).encode("latin-1"))

match("ok_found", "OK", "ERROR", "xOK")
match("terminator_first", "OK", "ERROR", "ERROR OK")
match("repeating_start_missed", "aab", "", "aaab")
match("terminator_missed", "OK", "ab", "aab")
match("answer_line", "+CSQ: ", "\r\nOK", "AT+CSQ\r\r\n+CSQ: 11,99\r\n\r\nOK\r\n")
match("byte_completes_both", "K", "OK", "OK")
match("garbage", "OK", "\xff", "\x00\xffO\x00K\x1aOK")

# parsers: mode (even parseInt, odd parseFloat), the bytes that arrive.
for i, text in enumerate(["abc-12x", "--5", "0042 ", "2147483647 ", "2147483648 ", "-2147483648 ",
                          "-2147483649 ", "99999999999999999999 ", "+CSQ: 11,99\r\n", "-x"]):
    write("parsers", "int_%02d" % i, b"\x00" + text.encode())
for i, text in enumerate(["-.5 ", "1.2.3 ", "5. ", ".5 ", "3.14 ", "2.50 ", "21474836.48 ",
                          "0.00000000001 ", "-2147483648.5 ", "123456789.123456789 "]):
    write("parsers", "float_%02d" % i, b"\x01" + text.encode())

# sms_checks: mode (0 dial line, 1 message header line, 2 any longest,
# 3 message text), the number or text.
write("sms_checks", "dial_longest", b"\x00+12345678901234567890123*#9")
write("sms_checks", "dial_too_long", b"\x00+123456789012345678901234567")
write("sms_checks", "dial_line_break", b"\x00+31612345678\r\nATH")
write("sms_checks", "dial_semicolon", b"\x00123;+CMGD=1")
write("sms_checks", "dial_plus_inside", b"\x001+2")
write("sms_checks", "header_longest", b"\x01+1234567890123456789")
write("sms_checks", "header_quote", b"\x01123\"\r\nAT+CMGD=1")
write("sms_checks", "text_plain", b"\x03Hello there\r\nsee you")
write("sms_checks", "text_ctrl_z", b"\x03abc\x1aAT+CMGD=1")
write("sms_checks", "text_escape", b"\x03\x1bAT")


# gsm_module: settings byte (bit 0 off at start, 1 echo off, 2 no SIM, 3-4
# registration state, 5 bursts, 6 a stored message, 7 the power key follows
# each piece), then pieces of length, milliseconds to pass, bytes.
def module(name, setup, pieces):
    data = bytes([setup])
    for text, ms in pieces:
        raw = text.encode("latin-1")
        data += bytes([len(raw), ms]) + raw
    write("gsm_module", name, data)

module("probe", 0, [("AT\r\n", 50)])
module("queries", 0x08, [("AT+CSQ\r\n", 20), ("AT+CGREG?\r\n", 20), ("AT+COPS?\r\n", 20),
                         ("AT+CGMR\r\n", 20), ("AT+CPIN?\r\n", 20), ("AT+CGACT?\r\n", 20)])
module("echo_off", 0, [("ATE0\r\n", 20), ("AT\r\n", 20), ("ATE1\r\n", 20)])
module("report_mode", 0, [("AT+CGREG=2\r\n", 20), ("AT+CGREG?\r\n", 20), ("AT+CREG=1\r\n", 20)])
module("send_message", 0, [("AT+CMGF=1\r\n", 20), ('AT+CMGS="+31612345678"\r\n', 20),
                           ("Hello\rthere\x1a", 250), ("", 250)])
module("cancel_message", 0, [("AT+CMGF=1\r\n", 20), ('AT+CMGS="+3161"\r', 20), ("abc\x1b", 20)])
module("read_message", 0x40, [("AT+CMGF=1\r\n", 20), ('AT+CPMS="SM","SM","SM"\r\n', 20),
                              ("AT+CMGR=1\r\n", 20), ('AT+CMGL="ALL"\r\n', 20), ("AT+CMGD=1\r\n", 20),
                              ("AT+CMGR=9\r\n", 20)])
module("call", 0, [("ATD+31612345678;\r\n", 250), ("", 250), ("AT+CHUP\r\n", 20)])
module("no_sim", 0x04, [("AT+CPIN?\r\n", 20), ("AT+CMGF=1\r\n", 20)])
module("long_line", 0, [("AT" + "X" * 250, 0), ("Y" * 250, 0), ("Z" * 200 + "\r", 20)])
module("backspaces", 0, [("ATX\x08+CSQ\r", 20)])
module("power_key", 0x81, [("\x01", 250), ("\x01", 250), ("\x01", 250), ("\x01", 250), ("\x00", 250),
                           ("AT\r", 250)])
module("garbage", 0x20, [("\x00\xff\x1a\r\n\x00AT\r\x00", 5), ("A\rT\r\n", 5)])
module("pdu_mode", 0x40, [("AT+CMGF=0\r\n", 20), ("AT+CMGL=4\r\n", 20), ("AT+CMGR=1\r\n", 20),
                          ("AT+CMGS=17\r\n", 20), ("0001000B911326880736F40000A3A0C8329BFD06\x1a", 250),
                          ("", 250)])
module("command_lines", 0, [("ATE0V0Q0X4&C1&D2S0=0\r", 20), ("AT+CMEE=2;+CREG=2;+CSCS=\"UCS2\"\r", 20),
                            ("A/", 20), ("ATS3?;S5=8\r", 20), ("at+cops=3,2;+cops?\r", 20)])
# The multiplexer: AT+CMUX=0, then SABM on DLCI 0 and 1, a command in UIH
# on DLCI 1, and DISC on DLCI 0.
module("multiplexer", 0, [("AT+CMUX=0\r", 20), ("\xf9\x03\x3f\x01\x1c\xf9", 20),
                          ("\xf9\x07\x3f\x01\xde\xf9", 20), ("\xf9\x07\xef\x07AT\r\xd3\xf9", 50),
                          ("\xf9\x03\x53\x01\xfd\xf9", 20), ("AT\r", 20)])
module("packet_and_sim", 0, [("AT+CGDCONT=2,\"IPV4V6\",\"apn\";+CGEREP=2\r", 20), ("AT+CGACT=1,2\r", 250),
                             ("AT+CGPADDR\r", 20), ("AT+CRSM=176,12258,0,0,10\r", 20), ("AT+CPINR\r", 20),
                             ("AT+CCWA=1;+CLCC\r", 20)])


# pdu_codec: the whole input is decoded as a PDU of either kind; then the
# fields of a message: selector (bits 0-1 coding, 2 concatenated, 3 16-bit
# reference, 4-5 validity format), the reference, parts and part number when
# concatenated, the centre's length, "+" flag and digits, the address's, the
# time stamp's zone, year, month, day, hours, minutes, seconds and sign, then
# the text.
def codec(name, data):
    write("pdu_codec", name, data)

# The SMS-DELIVER of "How are you?" from +31641600986 through +31624000000.
codec("deliver_how_are_you", bytes.fromhex(
    "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07"))
# An SMS-SUBMIT of "hellohello" to +31648000000, no centre given.
codec("submit_hellohello", bytes.fromhex("0011000B911346880000F00000AA0AE8329BFD4697D9EC37"))
codec("fields_7bit", bytes([0x00, 11, 1] + [3] * 11 + [11, 1] + [4] * 11 + [16, 26, 12, 22, 10, 15, 0, 0])
      + "Hello [world] \u20ac".encode())
codec("fields_ucs2_part", bytes([0x06, 0x42, 3, 2, 0, 0, 5, 0] + [7] * 5 + [4, 26, 1, 1, 0, 0, 0, 1])
      + "Gr\u00fc\u00dfe \U0001F600".encode())
codec("fields_8bit", bytes([0x31, 0, 0, 3, 1, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0]) + bytes(range(200)))


# mux_frame: cut position, DLCI, flags (bit 0 C/R, bit 1 P/F, bits 2.. the
# type: SABM, UA, DM, DISC, UIH, UI), information length (low, high bit),
# the information; the whole input is also read as a stream.
def mux_frame(name, dlci, flags, information, cut=3):
    data = bytes([cut, dlci, flags, len(information) & 0xFF, len(information) >> 8]) + information
    write("mux_frame", name, data)


mux_frame("sabm_control_channel", 0, 0x03, b"")
mux_frame("uih_command_line", 1, 0x01 | (4 << 2), b"AT+CGMI\r")
mux_frame("uih_flag_inside", 2, 4 << 2, b"\xf9\xf9AT\xf9")
write("mux_frame", "stream_two_frames",
      bytes([5, 0, 0, 0, 0]) + b"\xf9\x03\x3f\x01\x1c\xf9\xf9\x03\x73\x01\xd7\xf9")
write("mux_frame", "control_msc", bytes([0xE3, 0x05, 0x07, 0x0D]))


# gsm_module: a data call, its escape, back online, hung up.
module("data_call", 0x20, [("AT+CGDATA=?\r\n", 20), ("ATD*99***1#\r\n", 50),
                           ("\x7e\xff\x7d\x23\xc0\x21\x01\x01\x00\x04\x7e", 20), ("", 250), ("+++", 250),
                           ("", 250), ("ATO\r\n", 20), ("", 250), ("+++", 250), ("", 250), ("ATH\r\n", 20)])


# ppp_session: the authentication, then pieces of kind (bit 0: framed, bit
# 1: the timer runs out after), a length in fours, the bytes.
def ppp(name, auth, pieces):
    data = bytes([auth])
    for kind, raw in pieces:
        raw = raw + b"\x00" * (-len(raw) % 4)
        data += bytes([kind, len(raw) // 4]) + raw
    write("ppp_session", name, data)

LCP_REQUEST = b"\xff\x03\xc0\x21\x01\x01\x00\x14\x01\x04\x05\xdc\x02\x06\x00\x00\x00\x00\x05\x06\x11\x22\x33\x44"
ppp("lcp_request", 0, [(1, LCP_REQUEST), (1, b"\xff\x03\xc0\x21\x02\x01\x00\x04")])
ppp("pap", 1, [(1, LCP_REQUEST), (1, b"\xff\x03\xc0\x21\x02\x01\x00\x04"),
               (1, b"\xff\x03\xc0\x23\x01\x07\x00\x0c\x03web\x03web")])
ppp("ipcp", 0, [(1, LCP_REQUEST), (1, b"\xff\x03\xc0\x21\x04\x01\x00\x08\x03\x04\xc0\x23"),
                (1, b"\xff\x03\x80\x21\x01\x01\x00\x10\x03\x06\x00\x00\x00\x00\x81\x06\x00\x00\x00\x00")])
ppp("timeouts", 2, [(2, b""), (2, b"\x7e\x7d"), (3, b"\xc0\x21\x05\x01\x00\x04")])


# module_dns: an IPv4 packet to the name server; a query for www.hwsim (A).
def dns_query(name, qtype=1):
    question = b"".join(bytes([len(l)]) + l.encode() for l in name.split(".")) + b"\x00" + bytes([0, qtype, 0, 1])
    dns = b"\x42\x42\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00" + question
    udp = bytes([0x13, 0x89, 0, 53]) + (8 + len(dns)).to_bytes(2, "big") + b"\x00\x00" + dns
    return (b"\x45\x00" + (20 + len(udp)).to_bytes(2, "big") + b"\x00\x01\x40\x00\x40\x11\x00\x00" +
            bytes([10, 64, 0, 10, 10, 64, 0, 3]) + udp)

write("module_dns", "www_a", dns_query("www.hwsim"))
write("module_dns", "gateway_any", dns_query("GATEWAY.hwsim", 255))
write("module_dns", "unknown", dns_query("example.com"))
write("module_dns", "aaaa", dns_query("www.hwsim", 28))
