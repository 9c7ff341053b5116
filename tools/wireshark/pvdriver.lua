-- Wireshark dissectors for everything the PvHalcyn and pvdorvatine drivers
-- exchange with the consoles and the console software:
--
--   pvdmx    DMX levels, console to driver, UDP 4097-4112 (ports 0-15)
--   pvmidi   MIDI, driver to console, UDP 1350
--   pvfocus  blind auto-focus levels, driver to console, UDP 4352
--   pvlink   console messages, driver to console software, TCP 1100
--
-- Load it for one run with `wireshark -X lua_script:pvdriver.lua` (or
-- `tshark -X lua_script:...`), or copy it into the personal Lua plugins
-- folder that Help > About Wireshark > Folders names. See docs/tools.md,
-- "Captures".
--
-- The fixed ports select the dissectors. Each protocol's preferences change
-- its port and switch on a heuristic that looks for the protocol on any
-- other port; the heuristics are off unless switched on.

local DMX_HEADER_BYTES = 24
local MAX_LEVELS = 1000          -- a port's buffer; positions beyond are dropped
local RECEIVE_BUFFER_BYTES = 1024 -- a larger datagram is discarded whole
local DMX_PORTS = 16
local ESCAPE = 0xFE
local MIDI_HEADER_BYTES = 10
local MAX_LINK_FRAME = 16 * 1024 * 1024
local PATCH_PART_BYTES = 16
local SELECTION_HEADER_BYTES = 22
local SELECTION_RANGE_BYTES = 8

local udp_port_table = DissectorTable.get("udp.port")
local tcp_port_table = DissectorTable.get("tcp.port")

-- ---------------------------------------------------------------------------
-- Levels: the 0xFE escape code and the tree of decoded levels, shared by
-- pvdmx and pvfocus.

-- Decodes escape-encoded data (a byte string) exactly as PvHalcyn's
-- receiver does:
--   b (not 0xFE)  one level b          0xFE 0xFF    one level 0xFE
--   0xFE 0x01 n   n + 255 channels at 0 0xFE k       k channels at 0
-- Positions at 1000 or beyond are dropped; the output position is 16-bit and
-- wraps; an escape that the end of the data cuts off ends the decoding.
-- Returns the levels (indexed from 1), the number of channels the data
-- covered (literals and runs, counted without the wrap) and whether an
-- escape was cut off.
local function decode_escapes(data)
  -- The output position passes every channel it covers, so each level up to
  -- min(covered, 1000) is written here; none needs a start value.
  local levels = {}
  local byte = string.byte
  local count = #data
  local out, covered, i = 0, 0, 1 -- out counts from 0, as the driver's does

  local function zero(from, to)
    for p = from + 1, math.min(to, MAX_LEVELS) do
      levels[p] = 0
    end
  end
  local function skip(n)
    local finish = out + n
    zero(out, math.min(finish, 65536))
    if finish > 65536 then
      zero(0, finish - 65536)
    end
    out = finish % 65536
    covered = covered + n
  end

  while i <= count do
    local b = byte(data, i)
    local literal = nil
    if b ~= ESCAPE then
      literal, i = b, i + 1
    elseif i == count then
      return levels, covered, true
    else
      local k = byte(data, i + 1)
      if k == 0xFF then
        literal, i = ESCAPE, i + 2
      elseif k ~= 0x01 then
        skip(k)
        i = i + 2
      elseif i + 2 > count then
        return levels, covered, true
      else
        skip(byte(data, i + 2) + 255)
        i = i + 3
      end
    end
    if literal ~= nil then
      if out < MAX_LEVELS then
        levels[out + 1] = literal
      end
      out = (out + 1) % 65536
      covered = covered + 1
    end
  end
  return levels, covered, false
end

local unpack = table.unpack or unpack

-- The fields of the levels of one protocol. A level is a byte of the levels
-- field: `pvdmx.levels[36] == ff` finds channel 37 at full.
local function level_fields(prefix)
  return {
    channels = ProtoField.uint16(prefix .. ".channels", "Channels", base.DEC, nil, nil,
      "Number of levels the driver takes from the datagram, after decoding"),
    levels = ProtoField.bytes(prefix .. ".levels", "Levels", base.NONE,
      "The levels after decoding, channel 1 first"),
  }
end

local LEVELS_PER_ROW = 16
local FULL_ROW = "%d-%d:" .. string.rep(" %d", LEVELS_PER_ROW)

-- Adds the levels of the data at `offset` (the `count` bytes it takes) under
-- `tree`: decoded when `encoded` (into a tab of their own, "Decoded levels"),
-- else one level a byte; shown in rows of 16 channels. Returns the number of
-- channels and the notes for the expert information.
local function add_levels(tree, fields, tvb, offset, count, encoded)
  local notes = {}
  local source, start, channels, raw
  if encoded then
    local levels, covered, cut = decode_escapes(count > 0 and tvb:raw(offset, count) or "")
    if cut then
      notes[#notes + 1] = "an escape is cut off by the end of the data: decoding ends there"
    end
    if covered > MAX_LEVELS then
      notes[#notes + 1] = string.format(
        "the data cover %d channels: channels past %d are dropped", covered, MAX_LEVELS)
    end
    channels = math.min(covered, MAX_LEVELS)
    if channels > 0 then
      raw = string.char(unpack(levels, 1, channels))
      source, start = ByteArray.new(raw, true):tvb("Decoded levels"), 0
    end
  else
    channels = math.min(count, MAX_LEVELS)
    if channels > 0 then
      raw = tvb:raw(offset, channels)
      source, start = tvb, offset
    end
  end
  tree:add(fields.channels, channels):set_generated()
  if channels == 0 then
    return channels, notes
  end
  local list = tree:add(fields.levels, source(start, channels))
  list:set_text(string.format("Levels: %d channel%s", channels, channels == 1 and "" or "s"))
  for first = 1, channels, LEVELS_PER_ROW do
    local last = math.min(first + LEVELS_PER_ROW - 1, channels)
    local row = last - first + 1 == LEVELS_PER_ROW and
        string.format(FULL_ROW, first, last, raw:byte(first, last)) or
        string.format("%d-%d: %s", first, last, table.concat({ raw:byte(first, last) }, " "))
    list:add(source(start + first - 1, last - first + 1), row)
  end
  return channels, notes
end

local encoding_names = { [0] = "plain", [1] = "escape-encoded" }

local function add_encoding(tree, field, range)
  local value = range:uint()
  local item = tree:add(field, range)
  if value ~= 1 and value ~= 0 then
    item:set_text(string.format("Encoding: plain (byte 5 = %d)", value))
  end
  return value == 1
end

-- Registers `proto` on `new` (a port or a range text) of `tbl`, moving it
-- from `old` when the preference changed; a change of another preference
-- leaves it (and any Decode As on that port) alone. Returns the registration.
local function move_port(tbl, proto, old, new)
  if old == new then
    return old
  end
  if old ~= nil then
    tbl:remove(old, proto)
  end
  tbl:add(new, proto)
  return new
end

-- Gives `proto` every field of the tables given, and the expert infos of
-- `experts` ({abbreviation, text, group, severity} by key); returns those.
local function declare(proto, field_tables, experts)
  local fields = {}
  for _, tbl in ipairs(field_tables) do
    for _, field in pairs(tbl) do
      fields[#fields + 1] = field
    end
  end
  proto.fields = fields
  local made, list = {}, {}
  for key, e in pairs(experts) do
    made[key] = ProtoExpert.new(e[1], e[2], expert.group[e[3]], expert.severity[e[4]])
    list[#list + 1] = made[key]
  end
  proto.experts = list
  return made
end

-- The port preference of `proto` (`name`) and its heuristic's switch, off.
local function port_preferences(proto, name, label, default, what, heuristic, how)
  proto.prefs[name] = Pref.uint(label, default, what)
  proto.prefs.heuristic = Pref.bool(heuristic, false, "Heuristic: " .. how)
end

-- Starts the tree of a datagram: the protocol column and item; returns the
-- item, the datagram's size and the bytes the capture holds of it.
local function begin_datagram(proto, column, tvb, pinfo, tree)
  pinfo.cols.protocol = column
  local captured = tvb:len()
  local root = captured > 0 and tree:add(proto, tvb()) or tree:add(proto)
  return root, tvb:reported_len(), captured
end

-- ---------------------------------------------------------------------------
-- pvdmx: DMX datagrams from a console.

local pvdmx = Proto("pvdmx", "PvDriver DMX levels")
local dmx_levels = level_fields("pvdmx")
local dmx = {
  port = ProtoField.uint8("pvdmx.port", "DMX port", base.DEC, nil, nil,
    "The port the levels are for, from the UDP port they were sent to"),
  unread = ProtoField.bytes("pvdmx.unread", "Not read by the driver"),
  zero4 = ProtoField.uint8("pvdmx.byte4", "Byte 4 (must be 0)", base.HEX),
  encoding = ProtoField.uint8("pvdmx.encoding", "Encoding", base.DEC, encoding_names),
  length = ProtoField.uint16("pvdmx.length", "Data length", base.DEC),
  unread8 = ProtoField.bytes("pvdmx.unread8", "Not read by the driver"),
  zero23 = ProtoField.uint8("pvdmx.byte23", "Byte 23 (must be 0)", base.HEX),
  refused = ProtoField.string("pvdmx.refused", "Refused",
    "Why the driver does not store the datagram"),
}
local dmx_expert = declare(pvdmx, { dmx, dmx_levels }, {
  refused = { "pvdmx.refused.expert", "Refused by the driver", "MALFORMED", "WARN" },
  note = { "pvdmx.note", "What the driver takes", "PROTOCOL", "NOTE" },
})
port_preferences(pvdmx, "first_port", "First UDP port", 4097,
  "The UDP port of DMX port 0; ports 1 to 15 follow it",
  "Look for DMX datagrams on other UDP ports",
  "a datagram on any UDP port with the DMX header (bytes 4 and 23 zero)")

-- The DMX port of a datagram to UDP `udp`, or nil when it is none of the 16.
local function dmx_port_of(udp)
  local port = udp - pvdmx.prefs.first_port
  if port >= 0 and port < DMX_PORTS then
    return port
  end
  return nil
end

-- The driver's verdict on a datagram of `size` bytes, in the words of its
-- port statistics, or nil when it stores the levels (or when the capture
-- lacks the header bytes that would tell).
local function dmx_refusal(tvb, size)
  if size > RECEIVE_BUFFER_BYTES then
    return "too long", string.format("%d bytes, the receive buffer holds %d", size,
      RECEIVE_BUFFER_BYTES)
  end
  if size < DMX_HEADER_BYTES then
    return "too short", string.format("%d bytes, the header has %d", size, DMX_HEADER_BYTES)
  end
  if tvb:len() < DMX_HEADER_BYTES then
    return nil
  end
  local b4, b23 = tvb(4, 1):uint(), tvb(23, 1):uint()
  if b4 ~= 0 or b23 ~= 0 then
    return "header bytes 4/23 not zero", string.format("byte 4 = %d, byte 23 = %d", b4, b23)
  end
  return nil
end

local function dissect_dmx(tvb, pinfo, tree)
  local root, size, captured = begin_datagram(pvdmx, "PVDMX", tvb, pinfo, tree)
  local port = dmx_port_of(pinfo.dst_port)
  if port ~= nil then
    root:add(dmx.port, port):set_generated()
  end
  local where = port ~= nil and string.format("Port %d", port) or "DMX"

  local header_arrived = captured >= DMX_HEADER_BYTES
  local verdict, why = dmx_refusal(tvb, size)
  if header_arrived then
    root:add(dmx.unread, tvb(0, 4))
    root:add(dmx.zero4, tvb(4, 1))
    add_encoding(root, dmx.encoding, tvb(5, 1))
    root:add_le(dmx.length, tvb(6, 2))
    root:add(dmx.unread8, tvb(8, 15))
    root:add(dmx.zero23, tvb(23, 1))
  end
  if verdict ~= nil then
    local item = root:add(dmx.refused, verdict)
    item:set_generated()
    item:add_proto_expert_info(dmx_expert.refused, "Refused: " .. verdict .. " (" .. why .. ")")
    pinfo.cols.info:set(string.format("%s: refused, %s (%d bytes)", where, verdict, size))
    return size
  end
  if not header_arrived then
    pinfo.cols.info:set(where .. ": header not captured")
    return size
  end

  local length = tvb(6, 2):le_uint()
  local encoded = tvb(5, 1):uint() == 1
  local present = size - DMX_HEADER_BYTES
  local taken = math.min(length, MAX_LEVELS, present)
  local count = math.min(taken, captured - DMX_HEADER_BYTES)
  local notes = {}
  if length > MAX_LEVELS then
    notes[#notes + 1] = string.format("data length %d counts as %d", length, MAX_LEVELS)
  end
  if math.min(length, MAX_LEVELS) > present then
    notes[#notes + 1] = string.format(
      "data length %d, but %d data bytes arrived: the driver takes those", length, present)
  end
  if count < taken then
    notes[#notes + 1] = string.format(
      "the capture holds %d of the %d data bytes the driver takes", count, taken)
  end
  local channels, level_notes = add_levels(root, dmx_levels, tvb, DMX_HEADER_BYTES, count, encoded)
  for _, note in ipairs(level_notes) do
    notes[#notes + 1] = note
  end
  for _, note in ipairs(notes) do
    root:add_proto_expert_info(dmx_expert.note, note)
  end
  pinfo.cols.info:set(string.format("%s: %d channel%s%s", where, channels,
    channels == 1 and "" or "s", encoded and ", escape-encoded" or ""))
  return size
end

pvdmx.dissector = dissect_dmx


-- UDP hands no dissector an empty datagram, which the driver counts as too
-- short; a postdissector marks those sent to a DMX port.
local pvdmx_empty = Proto("pvdmx_empty", "PvDriver DMX empty datagram")
local udp_length_field = Field.new("udp.length")
local udp_dstport_field = Field.new("udp.dstport")

function pvdmx_empty.dissector(tvb, pinfo, tree)
  local lengths = { udp_length_field() }
  if #lengths ~= 1 or lengths[1].value ~= 8 then
    return
  end
  local port = dmx_port_of(udp_dstport_field().value)
  if port == nil then
    return
  end
  pinfo.cols.protocol = "PVDMX"
  local root = tree:add(pvdmx)
  root:add(dmx.port, port):set_generated()
  local item = root:add(dmx.refused, "too short")
  item:set_generated()
  item:add_proto_expert_info(dmx_expert.refused, "Refused: too short (an empty datagram)")
  pinfo.cols.info:set(string.format("Port %d: refused, too short (0 bytes)", port))
end
register_postdissector(pvdmx_empty)

-- ---------------------------------------------------------------------------
-- pvmidi: MIDI datagrams to a console.

local pvmidi = Proto("pvmidi", "PvDriver MIDI")
local midi_commands = {
  [0x8] = "Note Off", [0x9] = "Note On", [0xA] = "Polyphonic Pressure",
  [0xB] = "Control Change", [0xC] = "Program Change", [0xD] = "Channel Pressure",
  [0xE] = "Pitch Bend",
}
local midi = {
  size = ProtoField.uint16("pvmidi.size", "Size", base.DEC, nil, nil,
    "The size of the whole datagram, header included"),
  header = ProtoField.bytes("pvmidi.header", "Header bytes 2-9"),
  message = ProtoField.bytes("pvmidi.message", "Message", base.SPACE,
    "The MIDI bytes exactly as the host passed them"),
  command = ProtoField.string("pvmidi.command", "Command", "From the message's first byte"),
  channel = ProtoField.uint8("pvmidi.channel", "MIDI channel", base.DEC),
}
local midi_expert = declare(pvmidi, { midi }, {
  size = { "pvmidi.size.mismatch", "Size field and datagram disagree", "MALFORMED", "WARN" },
  held = { "pvmidi.held_back", "PvHalcyn holds such a message back", "PROTOCOL", "NOTE" },
})
port_preferences(pvmidi, "port", "UDP port", 1350, "The console's UDP port for MIDI",
  "Look for MIDI datagrams on other UDP ports",
  "a datagram whose first two bytes are its own size and bytes 2-9 zero")

-- The name of a MIDI status byte, and the channel (1-16) of a channel message.
local function midi_command(status)
  if status < 0x80 then
    return "data byte (no status)", nil
  end
  if status >= 0xF0 then
    return status == 0xF0 and "System Exclusive" or string.format("System 0x%02X", status), nil
  end
  return midi_commands[math.floor(status / 16)], status % 16 + 1
end

local function dissect_midi(tvb, pinfo, tree)
  local root, size, captured = begin_datagram(pvmidi, "PVMIDI", tvb, pinfo, tree)
  if size < 2 then
    root:add_proto_expert_info(midi_expert.size,
      string.format("%d byte%s, no room for the size field", size, size == 1 and "" or "s"))
    pinfo.cols.info:set(string.format("MIDI: short, %d bytes", size))
    return size
  end
  if captured < 2 then
    pinfo.cols.info:set("MIDI: size field not captured")
    return size
  end
  local field = tvb(0, 2):le_uint()
  local item = root:add_le(midi.size, tvb(0, 2))
  if field ~= size then
    item:add_proto_expert_info(midi_expert.size,
      string.format("size field %d, the datagram has %d bytes", field, size))
  end
  if captured >= MIDI_HEADER_BYTES then
    root:add(midi.header, tvb(2, MIDI_HEADER_BYTES - 2))
  end
  if captured <= MIDI_HEADER_BYTES then
    pinfo.cols.info:set("MIDI: no message bytes")
    return size
  end
  local message = tvb(MIDI_HEADER_BYTES)
  local list = root:add(midi.message, message)
  local name, channel = midi_command(message(0, 1):uint())
  list:add(midi.command, message(0, 1), name)
  if channel ~= nil then
    list:add(midi.channel, message(0, 1), channel)
  end
  if message:len() > 6 and message(6, 1):uint() == 0x30 then
    list:add_proto_expert_info(midi_expert.held,
      "seventh byte '0': PvHalcyn sends no such message, pvdorvatine does")
  end
  local hex = {}
  for i = 0, math.min(message:len(), 16) - 1 do
    hex[#hex + 1] = string.format("%02x", message(i, 1):uint())
  end
  pinfo.cols.info:set(string.format("MIDI %s%s (%s%s)", table.concat(hex, " "),
    message:len() > 16 and " ..." or "", name,
    channel ~= nil and ", channel " .. channel or ""))
  return size
end

pvmidi.dissector = dissect_midi

local function midi_heuristic(tvb, pinfo, tree)
  if not pvmidi.prefs.heuristic then
    return false
  end
  local size = tvb:len()
  if size <= MIDI_HEADER_BYTES or tvb(0, 2):le_uint() ~= size then
    return false
  end
  for i = 2, MIDI_HEADER_BYTES - 1 do
    if tvb(i, 1):uint() ~= 0 then
      return false
    end
  end
  dissect_midi(tvb, pinfo, tree)
  return true
end

-- ---------------------------------------------------------------------------
-- pvfocus: the blind auto-focus datagram to a console.

local pvfocus = Proto("pvfocus", "PvDriver auto-focus levels")
local focus_levels = level_fields("pvfocus")
local focus = {
  marker = ProtoField.uint16("pvfocus.marker", "Marker", base.HEX, nil, nil, "0x1100"),
  sequence = ProtoField.uint16("pvfocus.sequence", "Sequence number", base.DEC),
  zero4 = ProtoField.uint8("pvfocus.byte4", "Byte 4", base.HEX),
  encoding = ProtoField.uint8("pvfocus.encoding", "Encoding", base.DEC, encoding_names),
  length = ProtoField.uint16("pvfocus.length", "Data length", base.DEC),
  zero8 = ProtoField.uint8("pvfocus.byte8", "Byte 8", base.HEX),
  port = ProtoField.uint8("pvfocus.port", "DMX port", base.DEC, nil, nil,
    "Low byte of the port of the last SetBlindAFChannelData"),
  marker10 = ProtoField.uint8("pvfocus.byte10", "Byte 10", base.HEX, nil, nil, "0xFF"),
  reserved = ProtoField.bytes("pvfocus.reserved", "Bytes 11-20"),
  checksum = ProtoField.uint16("pvfocus.checksum", "Checksum", base.HEX),
  computed = ProtoField.uint16("pvfocus.checksum.computed", "Checksum of the data", base.HEX),
  good = ProtoField.bool("pvfocus.checksum.good", "Checksum matches"),
  zero23 = ProtoField.uint8("pvfocus.byte23", "Byte 23", base.HEX),
}
local focus_expert = declare(pvfocus, { focus, focus_levels }, {
  short = { "pvfocus.short", "Too short for the header", "MALFORMED", "WARN" },
  checksum = { "pvfocus.checksum.bad", "Checksum does not match the data", "CHECKSUM", "WARN" },
  note = { "pvfocus.note", "Length and data", "PROTOCOL", "NOTE" },
})
port_preferences(pvfocus, "port", "UDP port", 4352, "The console's UDP port for auto-focus levels",
  "Look for auto-focus datagrams on other UDP ports",
  "bytes 0-1 0x1100, byte 10 0xFF and a matching checksum")

-- The 16-bit wrapping sum of the data: the last byte when the length is odd,
-- plus each little-endian word from the start.
local function focus_checksum(tvb, offset, length)
  local sum = length % 2 == 1 and tvb(offset + length - 1, 1):uint() or 0
  for i = 0, length - 2, 2 do
    sum = sum + tvb(offset + i, 2):le_uint()
  end
  return sum % 65536
end

local function dissect_focus(tvb, pinfo, tree)
  local root, size, captured = begin_datagram(pvfocus, "PVFOCUS", tvb, pinfo, tree)
  if size < DMX_HEADER_BYTES then
    root:add_proto_expert_info(focus_expert.short,
      string.format("%d bytes, the header has %d", size, DMX_HEADER_BYTES))
    pinfo.cols.info:set(string.format("Auto-focus: short, %d bytes", size))
    return size
  end
  if captured < DMX_HEADER_BYTES then
    pinfo.cols.info:set("Auto-focus: header not captured")
    return size
  end
  root:add_le(focus.marker, tvb(0, 2))
  root:add_le(focus.sequence, tvb(2, 2))
  root:add(focus.zero4, tvb(4, 1))
  local encoded = add_encoding(root, focus.encoding, tvb(5, 1))
  root:add_le(focus.length, tvb(6, 2))
  root:add(focus.zero8, tvb(8, 1))
  root:add(focus.port, tvb(9, 1))
  root:add(focus.marker10, tvb(10, 1))
  root:add(focus.reserved, tvb(11, 10))
  local sum_item = root:add_le(focus.checksum, tvb(21, 2))
  root:add(focus.zero23, tvb(23, 1))

  local length = tvb(6, 2):le_uint()
  local present = size - DMX_HEADER_BYTES
  local data = math.min(length, present)
  if length ~= present then
    root:add_proto_expert_info(focus_expert.note,
      string.format("data length %d, %d data bytes arrived", length, present))
  end
  local held = math.min(data, captured - DMX_HEADER_BYTES)
  local sent = tvb(21, 2):le_uint()
  local good = true
  if held < data then
    root:add_proto_expert_info(focus_expert.note, string.format(
      "the capture holds %d of the %d data bytes: checksum not checked", held, data))
  else
    local computed = focus_checksum(tvb, DMX_HEADER_BYTES, data)
    good = sent == computed
    sum_item:add(focus.computed, computed):set_generated()
    sum_item:add(focus.good, good):set_generated()
    if not good then
      sum_item:add_proto_expert_info(focus_expert.checksum,
        string.format("checksum 0x%04x, the data sum to 0x%04x", sent, computed))
    end
  end
  local channels, notes = add_levels(root, focus_levels, tvb, DMX_HEADER_BYTES,
    math.min(held, MAX_LEVELS), encoded)
  for _, note in ipairs(notes) do
    root:add_proto_expert_info(focus_expert.note, note)
  end
  pinfo.cols.info:set(string.format("Auto-focus seq=%d port=%d: %d channel%s, %s%s",
    tvb(2, 2):le_uint(), tvb(9, 1):uint(), channels, channels == 1 and "" or "s",
    encoded and "escape-encoded" or "plain", good and "" or ", checksum bad"))
  return size
end

pvfocus.dissector = dissect_focus

-- Bytes 0-1 0x1100, byte 10 0xFF, bytes 4 and 23 zero and a matching checksum.
local function looks_like_focus(tvb)
  local size = tvb:len()
  if size < DMX_HEADER_BYTES or tvb(0, 2):le_uint() ~= 0x1100 or tvb(10, 1):uint() ~= 0xFF or
      tvb(4, 1):uint() ~= 0 or tvb(23, 1):uint() ~= 0 then
    return false
  end
  local data = math.min(tvb(6, 2):le_uint(), size - DMX_HEADER_BYTES)
  return tvb(21, 2):le_uint() == focus_checksum(tvb, DMX_HEADER_BYTES, data)
end

local function focus_heuristic(tvb, pinfo, tree)
  if not pvfocus.prefs.heuristic or not looks_like_focus(tvb) then
    return false
  end
  dissect_focus(tvb, pinfo, tree)
  return true
end

-- The auto-focus datagram shares the DMX header, so the DMX heuristic leaves
-- alone what looks like auto-focus levels.
local function dmx_heuristic(tvb, pinfo, tree)
  if not pvdmx.prefs.heuristic then
    return false
  end
  local size = tvb:len()
  if size < DMX_HEADER_BYTES or size > RECEIVE_BUFFER_BYTES or
      tvb(4, 1):uint() ~= 0 or tvb(23, 1):uint() ~= 0 or tvb(5, 1):uint() > 1 then
    return false
  end
  local length = tvb(6, 2):le_uint()
  if length == 0 or length > size - DMX_HEADER_BYTES or looks_like_focus(tvb) then
    return false
  end
  dissect_dmx(tvb, pinfo, tree)
  return true
end

-- ---------------------------------------------------------------------------
-- pvlink: the console messages on the console connection. Each message is a
-- frame: u32 byte count (of what follows), i32 identifier, u32 value count,
-- then the values, each a kind byte and its payload (1 i32, 2 u32, 3 text and
-- 4 bytes, both with a u32 byte count first). Little-endian.

local pvlink = Proto("pvlink", "PvDriver console link")
local link_names = {
  [0] = "LinkStartPatch", [1] = "LinkPatchEntry", [2] = "LinkFinishPatch",
  [3] = "LinkClearPatch", [4] = "LinkPatchCount", [5] = "LinkCopyData",
}
local kind_names = { [1] = "signed 32-bit", [2] = "unsigned 32-bit", [3] = "text", [4] = "bytes" }
local copy_names = { [25] = "CopyPatchDone", [31] = "CopySelection", [41] = "CopyBrowserPatchDone" }
local link = {
  bytecount = ProtoField.uint32("pvlink.bytecount", "Byte count", base.DEC, nil, nil,
    "Bytes after this field"),
  id = ProtoField.int32("pvlink.id", "Message", base.DEC, link_names),
  name = ProtoField.string("pvlink.name", "Message name"),
  count = ProtoField.uint32("pvlink.count", "Value count", base.DEC),
  value = ProtoField.none("pvlink.value", "Value"),
  kind = ProtoField.uint8("pvlink.kind", "Kind", base.DEC, kind_names),
  size = ProtoField.uint32("pvlink.size", "Byte count", base.DEC),
  i32 = ProtoField.int32("pvlink.i32", "Signed", base.DEC),
  u32 = ProtoField.uint32("pvlink.u32", "Unsigned", base.DEC),
  text = ProtoField.string("pvlink.text", "Text"),
  bytes = ProtoField.bytes("pvlink.bytes", "Bytes"),
  -- What the values mean in the messages that define them.
  patch_count = ProtoField.int32("pvlink.patch.count", "Patch entries", base.DEC),
  patch_type = ProtoField.string("pvlink.patch.type", "Device type"),
  patch_spot = ProtoField.int32("pvlink.patch.spot", "Spot", base.DEC),
  patch_parts = ProtoField.int32("pvlink.patch.parts", "Number of parts", base.DEC),
  ctrl_chan = ProtoField.int32("pvlink.part.ctrlchan", "CtrlChan", base.DEC),
  port_num = ProtoField.int32("pvlink.part.portnum", "PortNum", base.DEC),
  dmx_chan = ProtoField.int32("pvlink.part.dmxchan", "DMXChan", base.DEC),
  num_chans = ProtoField.int32("pvlink.part.numchans", "NumChans", base.DEC),
  dw_data = ProtoField.uint32("pvlink.copydata.dwdata", "dwData", base.DEC, copy_names),
  cb_data = ProtoField.uint32("pvlink.copydata.cbdata", "cbData", base.DEC),
  sel_type = ProtoField.uint32("pvlink.selection.type", "Message type", base.DEC),
  sel_command = ProtoField.uint32("pvlink.selection.command", "Command", base.DEC),
  sel_reserved = ProtoField.bytes("pvlink.selection.reserved", "Reserved"),
  sel_ranges = ProtoField.uint16("pvlink.selection.ranges", "Ranges", base.DEC),
  range_zero = ProtoField.uint16("pvlink.range.zero", "Bytes 0-1", base.DEC),
  set_type = ProtoField.uint16("pvlink.range.settype", "Set type", base.DEC),
  first = ProtoField.uint16("pvlink.range.first", "First spot", base.DEC),
  last = ProtoField.uint16("pvlink.range.last", "Last spot", base.DEC),
}
local link_expert = declare(pvlink, { link }, {
  malformed = { "pvlink.malformed", "Not a sequence of frames", "MALFORMED", "ERROR" },
  values = { "pvlink.values", "Values other than the message defines", "PROTOCOL", "WARN" },
  unknown = { "pvlink.unknown", "Unknown message", "PROTOCOL", "NOTE" },
})
port_preferences(pvlink, "port", "TCP port", 1100, "The console software's TCP port",
  "Look for console messages on other TCP ports",
  "a stream that starts with a frame of a known message")

-- The values a message defines, as kinds (nil: any number of 16-byte parts).
local expected_kinds = {
  [0] = {}, [2] = {}, [3] = {}, [4] = { 1 }, [5] = { 2, 2, 4 },
}

-- Reads the values of the frame body at `offset` (`count` values, `finish`
-- the frame's end). Returns the list of values ({kind, at, payload_at,
-- length}) or nil and the reason the frame is malformed.
local function read_values(tvb, offset, count, finish)
  local values = {}
  for _ = 1, count do
    if finish - offset < 5 then
      return nil, "a value runs past the end of the frame"
    end
    local kind = tvb(offset, 1):uint()
    if kind < 1 or kind > 4 then
      return nil, string.format("unknown value kind %d", kind)
    end
    local word = tvb(offset + 1, 4):le_uint()
    local length = (kind == 3 or kind == 4) and word or 0
    if finish - (offset + 5) < length then
      return nil, "a value runs past the end of the frame"
    end
    values[#values + 1] = { kind = kind, at = offset, length = length }
    offset = offset + 5 + length
  end
  if offset ~= finish then
    return nil, "the values do not fill the frame's byte count"
  end
  return values
end

local function value_range(tvb, value)
  return tvb(value.at, 5 + value.length)
end

local function payload_range(tvb, value)
  return value.length > 0 and tvb(value.at + 5, value.length) or nil
end

-- Adds one value with its generic fields; returns its tree item.
local function add_value(tree, tvb, value, index)
  local item = tree:add(link.value, value_range(tvb, value))
  item:add(link.kind, tvb(value.at, 1))
  local word = tvb(value.at + 1, 4)
  local text
  if value.kind == 1 then
    item:add_le(link.i32, word)
    text = "i32=" .. word:le_int()
  elseif value.kind == 2 then
    item:add_le(link.u32, word)
    text = "u32=" .. word:le_uint()
  else
    item:add_le(link.size, word)
    local payload = payload_range(tvb, value)
    if value.kind == 3 then
      if payload then
        item:add(link.text, payload)
      else
        item:add(link.text, word, "")
      end
      text = string.format("text=%q", payload and payload:string() or "")
    else
      if payload then
        item:add(link.bytes, payload)
      end
      text = string.format("bytes[%d]", value.length)
    end
  end
  item:set_text(string.format("Value %d: %s", index, text))
  return item
end

local function kinds_match(values, kinds)
  if #values ~= #kinds then
    return false
  end
  for i, kind in ipairs(kinds) do
    if values[i].kind ~= kind then
      return false
    end
  end
  return true
end

-- LinkPatchEntry: text device type, i32 spot, i32 number of parts, then one
-- 16-byte part record per part.
local function add_patch_entry(tree, tvb, values, items, pinfo_text)
  local ok = #values >= 3 and values[1].kind == 3 and values[2].kind == 1 and values[3].kind == 1
  for i = 4, #values do
    ok = ok and values[i].kind == 4 and values[i].length == PATCH_PART_BYTES
  end
  if not ok then
    return false
  end
  local type_range = payload_range(tvb, values[1])
  local type_text = type_range and type_range:string() or ""
  items[1]:add(link.patch_type, type_range or tvb(values[1].at + 1, 4), type_text)
  items[2]:add_le(link.patch_spot, tvb(values[2].at + 1, 4))
  items[3]:add_le(link.patch_parts, tvb(values[3].at + 1, 4))
  local parts = tvb(values[3].at + 1, 4):le_int()
  for i = 4, #values do
    local part = payload_range(tvb, values[i])
    items[i]:add_le(link.ctrl_chan, part(0, 4))
    items[i]:add_le(link.port_num, part(4, 4))
    items[i]:add_le(link.dmx_chan, part(8, 4))
    items[i]:add_le(link.num_chans, part(12, 4))
    items[i]:append_text(string.format(" (part %d: CtrlChan=%d PortNum=%d DMXChan=%d NumChans=%d)",
      i - 4, part(0, 4):le_int(), part(4, 4):le_int(), part(8, 4):le_int(), part(12, 4):le_int()))
  end
  if parts ~= #values - 3 then
    items[3]:add_proto_expert_info(link_expert.values,
      string.format("%d parts announced, %d follow", parts, #values - 3))
  end
  pinfo_text[#pinfo_text + 1] = string.format("type=%q spot=%d parts=%d", type_text,
    tvb(values[2].at + 1, 4):le_int(), parts)
  return true
end

-- The selection record of a CopySelection: type, command, 12 reserved bytes,
-- the range count, then ranges of four 16-bit fields.
local function add_selection(tree, record, pinfo_text)
  local size = record:len()
  if size < SELECTION_HEADER_BYTES then
    return
  end
  local sel = tree:add(record, "Selection record")
  sel:add_le(link.sel_type, record(0, 4))
  sel:add_le(link.sel_command, record(4, 4))
  sel:add(link.sel_reserved, record(8, 12))
  sel:add_le(link.sel_ranges, record(20, 2))
  local ranges = record(20, 2):le_uint()
  local fit = math.floor((size - SELECTION_HEADER_BYTES) / SELECTION_RANGE_BYTES)
  if ranges > fit then
    sel:add_proto_expert_info(link_expert.values,
      string.format("%d ranges announced, room for %d", ranges, fit))
  end
  local texts = {}
  for r = 0, math.min(ranges, fit) - 1 do
    local range = record(SELECTION_HEADER_BYTES + SELECTION_RANGE_BYTES * r, SELECTION_RANGE_BYTES)
    local first, last, set = range(4, 2):le_uint(), range(6, 2):le_uint(), range(2, 2):le_uint()
    local item = sel:add(range, string.format("Range %d: %d-%d, set type %d", r + 1, first, last, set))
    item:add_le(link.range_zero, range(0, 2))
    item:add_le(link.set_type, range(2, 2))
    item:add_le(link.first, range(4, 2))
    item:add_le(link.last, range(6, 2))
    if r < 4 then
      texts[#texts + 1] = string.format("%d-%d/set%d", first, last, set)
    end
  end
  pinfo_text[#pinfo_text + 1] = string.format("command=%d ranges=%d %s%s",
    record(4, 4):le_uint(), ranges, table.concat(texts, " "), ranges > 4 and " ..." or "")
end

-- LinkCopyData: u32 dwData, u32 cbData, bytes of cbData.
local function add_copy_data(tvb, values, items, pinfo_text)
  local dw = tvb(values[1].at + 1, 4):le_uint()
  local cb = tvb(values[2].at + 1, 4):le_uint()
  items[1]:add_le(link.dw_data, tvb(values[1].at + 1, 4))
  items[2]:add_le(link.cb_data, tvb(values[2].at + 1, 4))
  if cb ~= values[3].length then
    items[2]:add_proto_expert_info(link_expert.values,
      string.format("cbData %d, the data hold %d bytes", cb, values[3].length))
  end
  pinfo_text[#pinfo_text + 1] = string.format("%s cbData=%d", copy_names[dw] or ("dwData=" .. dw), cb)
  local record = payload_range(tvb, values[3])
  if dw == 31 and record then
    add_selection(items[3], record, pinfo_text)
  end
end

-- Dissects the frame at `offset`, whose byte count (4 + `bytecount` bytes in
-- all) is known to have arrived whole. Returns the text for the Info column.
local function dissect_link_frame(tvb, tree, offset, bytecount)
  local finish = offset + 4 + bytecount
  local frame = tree:add(pvlink, tvb(offset, 4 + bytecount))
  frame:add_le(link.bytecount, tvb(offset, 4))
  local id = tvb(offset + 4, 4):le_int()
  local id_item = frame:add_le(link.id, tvb(offset + 4, 4))
  local name = link_names[id] or string.format("id=%d", id)
  frame:add(link.name, name):set_generated()
  frame:add_le(link.count, tvb(offset + 8, 4))
  local count = tvb(offset + 8, 4):le_uint()
  local values, why = read_values(tvb, offset + 12, count, finish)
  if not values then
    frame:add_proto_expert_info(link_expert.malformed, "malformed frame: " .. why)
    frame:set_text(string.format("Console message %s, malformed", name))
    return name .. " malformed", false
  end
  local items = {}
  for i, value in ipairs(values) do
    items[i] = add_value(frame, tvb, value, i)
  end
  local texts = { name }
  if link_names[id] == nil then
    id_item:add_proto_expert_info(link_expert.unknown,
      string.format("message %d is none the driver sends", id))
  elseif id == 1 then
    if not add_patch_entry(frame, tvb, values, items, texts) then
      frame:add_proto_expert_info(link_expert.values,
        "LinkPatchEntry carries text, i32, i32, then 16-byte parts")
    end
  elseif not kinds_match(values, expected_kinds[id]) then
    frame:add_proto_expert_info(link_expert.values,
      string.format("%s carries other values than it defines", name))
  elseif id == 4 then
    items[1]:add_le(link.patch_count, tvb(values[1].at + 1, 4))
    texts[#texts + 1] = "count=" .. tvb(values[1].at + 1, 4):le_int()
  elseif id == 5 then
    add_copy_data(tvb, values, items, texts)
  end
  local text = table.concat(texts, " ")
  frame:set_text("Console message " .. text)
  return text, true
end

-- Adds to the Info column. TCP calls the dissector once for a frame that
-- ends a reassembly and again for the rest of the segment; the second call
-- appends to the first one's text.
local function add_link_info(pinfo, text)
  local current = tostring(pinfo.cols.info)
  if current:find("^Link") or current:find("^id=") or current:find("^malformed") then
    pinfo.cols.info:append(", " .. text)
  else
    pinfo.cols.info:set(text)
  end
end

-- Dissects every frame of the segment, asking TCP for more bytes where a
-- frame continues in a later segment.
local function dissect_link(tvb, pinfo, tree)
  pinfo.cols.protocol = "PVLINK"
  local size = tvb:len()
  local offset = 0
  local texts = {}
  while offset < size do
    local left = size - offset
    if left < 4 then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    end
    local bytecount = tvb(offset, 4):le_uint()
    if bytecount < 8 or bytecount > MAX_LINK_FRAME then
      local item = tree:add(pvlink, tvb(offset))
      item:add_le(link.bytecount, tvb(offset, 4))
      item:add_proto_expert_info(link_expert.malformed, string.format(
        "malformed frame: byte count %d, a frame has 8 to %d", bytecount, MAX_LINK_FRAME))
      item:set_text("Console link: not a frame; the stream cannot be followed from here")
      texts[#texts + 1] = "malformed frame"
      break
    end
    if left < 4 + bytecount then
      if pinfo.can_desegment > 0 then
        pinfo.desegment_offset = offset
        pinfo.desegment_len = 4 + bytecount - left
      else
        tree:add(pvlink, tvb(offset)):set_text(string.format(
          "Console message continued in later segments: %d of %d bytes", left, 4 + bytecount))
      end
      break
    end
    local text, ok = dissect_link_frame(tvb, tree, offset, bytecount)
    texts[#texts + 1] = text
    if not ok then
      break
    end
    offset = offset + 4 + bytecount
  end
  if #texts > 0 then
    add_link_info(pinfo, table.concat(texts, ", "))
  end
  return size
end

pvlink.dissector = dissect_link

local function link_heuristic(tvb, pinfo, tree)
  if not pvlink.prefs.heuristic or tvb:len() < 12 then
    return false
  end
  local bytecount, id = tvb(0, 4):le_uint(), tvb(4, 4):le_int()
  local count = tvb(8, 4):le_uint()
  if bytecount < 8 or bytecount > MAX_LINK_FRAME or link_names[id] == nil or
      count > (bytecount - 8) / 5 then
    return false
  end
  if count > 0 and (tvb:len() < 13 or tvb(12, 1):uint() < 1 or tvb(12, 1):uint() > 4) then
    return false
  end
  pinfo.conversation = pvlink
  dissect_link(tvb, pinfo, tree)
  return true
end

-- ---------------------------------------------------------------------------
-- Registration: the fixed ports, moved when a preference changes, and the
-- heuristics, which look only when their preference is on.

local registered = {}

local function register_ports()
  local first = pvdmx.prefs.first_port
  registered.dmx = move_port(udp_port_table, pvdmx, registered.dmx,
    string.format("%d-%d", first, first + DMX_PORTS - 1))
  registered.midi = move_port(udp_port_table, pvmidi, registered.midi, pvmidi.prefs.port)
  registered.focus = move_port(udp_port_table, pvfocus, registered.focus, pvfocus.prefs.port)
  registered.link = move_port(tcp_port_table, pvlink, registered.link, pvlink.prefs.port)
end

for _, proto in ipairs({ pvdmx, pvmidi, pvfocus, pvlink }) do
  proto.prefs_changed = register_ports
end
for _, proto in ipairs({ pvdmx, pvmidi, pvfocus }) do
  udp_port_table:add_for_decode_as(proto)
end
tcp_port_table:add_for_decode_as(pvlink)

pvdmx:register_heuristic("udp", dmx_heuristic)
pvmidi:register_heuristic("udp", midi_heuristic)
pvfocus:register_heuristic("udp", focus_heuristic)
pvlink:register_heuristic("tcp", link_heuristic)
register_ports()
