-- Wireshark dissector for the sonar's polar frames (UDP, port 6001 by default;
-- the port is a preference: Edit > Preferences > Protocols > SONAR).
--   wireshark -X lua_script:tools/wireshark/sonar.lua LOG.pcap
--   tshark -X lua_script:tools/wireshark/sonar.lua -r LOG.pcap -T fields \
--          -e sonar.trailer.sequence -e sonar.max_row -e sonar.max_col -e sonar.max_val
-- Or copy it into the personal Lua plugins folder (Help > About > Folders).
--
-- A frame: a 17-byte header (little-endian), height x width image bytes, and, when
-- the board sends one, a trailer ("SNRT", 76 bytes for version 1, 84 for version 2; a
-- longer one from a later version shows its first 84 bytes and the rest as unknown bytes).
-- With a trailer the strongest echo's range and angle are added as generated fields
-- (sonar.peak_range_m, sonar.peak_angle_deg), as sonarlog's CSV gives them.

local sonar = Proto("sonar", "Sonar polar frame")

local f = {
    height = ProtoField.uint16("sonar.height", "Height (directions)", base.DEC),
    width = ProtoField.uint16("sonar.width", "Width (range bins)", base.DEC),
    fi0 = ProtoField.float("sonar.fi0", "fi0 (steering angle of row 0, deg)"),
    fps = ProtoField.uint8("sonar.fps", "Chirps per second (mod 256)", base.DEC),
    max_val = ProtoField.uint32("sonar.max_val", "Strongest echo: value", base.DEC),
    max_row = ProtoField.uint16("sonar.max_row", "Strongest echo: row", base.DEC),
    max_col = ProtoField.uint16("sonar.max_col", "Strongest echo: bin", base.DEC),
    image_size = ProtoField.uint32("sonar.image_size", "Image size (bytes)", base.DEC),
    peak_range_m = ProtoField.double("sonar.peak_range_m", "Strongest echo: range (m)"),
    peak_angle_deg = ProtoField.double("sonar.peak_angle_deg", "Strongest echo: angle (deg)"),
    image = ProtoField.bytes("sonar.image", "Image"),
    trailer = ProtoField.bytes("sonar.trailer", "Trailer"),
    magic = ProtoField.string("sonar.trailer.magic", "Magic"),
    version = ProtoField.uint8("sonar.trailer.version", "Version", base.DEC),
    flags = ProtoField.uint8("sonar.trailer.flags", "Flags", base.HEX),
    compensation = ProtoField.bool("sonar.trailer.flags.compensation", "Range compensation", 8,
                                   nil, 0x01),
    trailer_bytes = ProtoField.uint16("sonar.trailer.trailer_bytes", "Trailer length", base.DEC),
    sequence = ProtoField.uint64("sonar.trailer.sequence", "Sequence", base.DEC),
    capture_ns = ProtoField.uint64("sonar.trailer.capture_ns", "Capture time (ns since the epoch)",
                                   base.DEC),
    capture_time = ProtoField.absolute_time("sonar.trailer.capture_time", "Capture time",
                                            base.UTC),
    bin_m = ProtoField.float("sonar.trailer.bin_m", "Metres per range bin"),
    range0_m = ProtoField.float("sonar.trailer.range0_m", "Range of bin 0 (m)"),
    sound_mps = ProtoField.float("sonar.trailer.sound_mps", "Speed of sound (m/s)"),
    beam_rate_hz = ProtoField.float("sonar.trailer.beam_rate_hz", "Beam sample rate (Hz)"),
    env_sf = ProtoField.uint32("sonar.trailer.env_sf", "Envelope sub-sampling", base.DEC),
    pcm_length = ProtoField.uint32("sonar.trailer.pcm_length", "Beam samples per direction",
                                   base.DEC),
    angle0_deg = ProtoField.float("sonar.trailer.angle0_deg", "Angle of row 0 (deg)"),
    angle_step_deg = ProtoField.float("sonar.trailer.angle_step_deg", "Angle step per row (deg)"),
    minval = ProtoField.uint32("sonar.trailer.minval", "Level shown as 0", base.DEC),
    maxval = ProtoField.uint32("sonar.trailer.maxval", "Level shown as 255", base.DEC),
    Y0 = ProtoField.float("sonar.trailer.Y0", "Compensation amplitude Y0"),
    V0 = ProtoField.float("sonar.trailer.V0", "Compensation exponent V0"),
    treshold = ProtoField.float("sonar.trailer.treshold", "Compensation threshold"),
    source = ProtoField.uint8("sonar.trailer.source", "Source of the words", base.DEC,
                              { [0] = "not stated", [1] = "captured", [2] = "simulated",
                                [3] = "replayed" }),
    conversion = ProtoField.uint8("sonar.trailer.conversion", "Image conversion", base.DEC,
                                  { [0] = "linear", [1] = "compensated", [2] = "decibel" }),
    imaging = ProtoField.uint8("sonar.trailer.imaging", "Imaging", base.DEC,
                               { [0] = "das", [1] = "cf", [2] = "dmas" }),
    reserved = ProtoField.uint8("sonar.trailer.reserved", "Reserved", base.HEX),
    log_db = ProtoField.float("sonar.trailer.log_db", "Decibel span (dB)"),
    unknown = ProtoField.bytes("sonar.trailer.unknown", "Trailer bytes of a later version"),
    ignored = ProtoField.string("sonar.trailer.ignored", "Trailer ignored: it disagrees with the header"),
    extra = ProtoField.bytes("sonar.extra", "Bytes after the image"),
}
local order = { "height", "width", "fi0", "fps", "max_val", "max_row", "max_col", "image_size",
                "peak_range_m", "peak_angle_deg", "image", "trailer", "magic", "version", "flags",
                "compensation", "trailer_bytes",
                "sequence", "capture_ns", "capture_time", "bin_m", "range0_m", "sound_mps",
                "beam_rate_hz", "env_sf", "pcm_length", "angle0_deg", "angle_step_deg", "minval",
                "maxval", "Y0", "V0", "treshold", "source", "conversion", "imaging",
                "reserved", "log_db", "unknown", "ignored", "extra" }
local fields = {}
for _, k in ipairs(order) do fields[#fields + 1] = f[k] end
sonar.fields = fields

local e_short = ProtoExpert.new("sonar.short", "Frame shorter than its header announces",
                                expert.group.MALFORMED, expert.severity.ERROR)
local e_empty = ProtoExpert.new("sonar.empty", "Header announces an empty image",
                                expert.group.MALFORMED, expert.severity.WARN)
local e_trailer = ProtoExpert.new("sonar.trailer.disagrees",
                                  "Trailer disagrees with the header: a receiver ignores it",
                                  expert.group.PROTOCOL, expert.severity.WARN)
local e_peak = ProtoExpert.new("sonar.peak_outside", "Strongest echo outside the image",
                               expert.group.MALFORMED, expert.severity.WARN)
sonar.experts = { e_short, e_empty, e_trailer, e_peak }

sonar.prefs.port = Pref.uint("UDP port", 6001, "UDP port of the sonar's frames")

local HEADER = 17
local TRAILER = 76      -- version 1, the least a trailer holds
local TRAILER_V2 = 84

-- The checks of protocol/sonar/trailer_check.h, in its order and with its reasons:
-- nil when the trailer agrees with the header (height h, width w, fi0).
local MAX_RANGE_M = 10000.0
local function finite(v) return v == v and v ~= math.huge and v ~= -math.huge end
local function finite_positive(v) return finite(v) and v > 0 end
local function trailer_disagreement(buf, at, len, h, w, fi0)
    local version = buf(at + 4, 1):uint()
    local flags = buf(at + 5, 1):uint()
    if version == 0 then return "version 0" end
    if version >= 2 and len < TRAILER_V2 then return "shorter than its version" end
    local bin_m = buf(at + 24, 4):le_float()
    local range0 = buf(at + 28, 4):le_float()
    local sound = buf(at + 32, 4):le_float()
    local rate = buf(at + 36, 4):le_float()
    local env_sf = buf(at + 40, 4):le_uint()
    local pcm_length = buf(at + 44, 4):le_uint()
    local angle0 = buf(at + 48, 4):le_float()
    local step = buf(at + 52, 4):le_float()
    local minval = buf(at + 56, 4):le_uint()
    local maxval = buf(at + 60, 4):le_uint()
    local conversion = (flags % 2 == 1) and 1 or 0
    local log_db = 0
    if version >= 2 and len >= TRAILER_V2 then
        conversion = buf(at + 77, 1):uint()
        log_db = buf(at + 80, 4):le_float()
    end
    if not finite_positive(bin_m) then return "bin_m not a positive number" end
    local far_end = range0 + bin_m * (w > 0 and w - 1 or 0)
    if not finite(range0) or math.abs(range0) > MAX_RANGE_M or not (math.abs(far_end) <= MAX_RANGE_M) then
        return "range0_m out of range"
    end
    if not finite_positive(sound) then return "sound_mps not a positive number" end
    if not finite_positive(rate) then return "beam_rate_hz not a positive number" end
    local expected = sound * env_sf / (2.0 * rate)
    if not (math.abs(bin_m - expected) <= 1e-3 * expected) then
        return "bin_m disagrees with sound_mps, env_sf and beam_rate_hz"
    end
    if env_sf == 0 or math.floor(pcm_length / env_sf) ~= w then
        return "width disagrees with pcm_length / env_sf"
    end
    if not finite(fi0) or not (math.abs(angle0 - fi0) <= 1e-3) then
        return "angle0_deg disagrees with the header's fi0"
    end
    local want_step = h > 1 and -2.0 * fi0 / (h - 1) or 0.0
    if not (math.abs(step - want_step) <= 1e-3) then
        return "angle_step_deg disagrees with fi0 and height"
    end
    if (flags % 2 == 1) ~= (conversion == 1) then
        return "the compensation flag disagrees with the conversion"
    end
    if conversion == 0 and minval >= maxval then return "minval not below maxval" end
    if conversion == 1 then
        for _, o in ipairs({ 64, 68, 72 }) do
            if not finite(buf(at + o, 4):le_float()) then return "compensation curve not finite" end
        end
    end
    if conversion == 2 and not finite_positive(log_db) then return "log_db not a positive number" end
    return nil
end

local function dissect_trailer(buf, at, tree)
    local n = buf:len() - at
    if n < 8 or buf(at, 4):string() ~= "SNRT" then return false end
    local len = buf(at + 6, 2):le_uint()
    if len < TRAILER or len > n then return false end
    local t = tree:add(f.trailer, buf(at, len))
    t:set_text(string.format("Trailer, version %d, %d bytes", buf(at + 4, 1):uint(), len))
    t:add(f.magic, buf(at, 4))
    t:add(f.version, buf(at + 4, 1))
    local fl = t:add(f.flags, buf(at + 5, 1))
    fl:add(f.compensation, buf(at + 5, 1))
    t:add_le(f.trailer_bytes, buf(at + 6, 2))
    t:add_le(f.sequence, buf(at + 8, 8))
    t:add_le(f.capture_ns, buf(at + 16, 8))
    local ns = buf(at + 16, 8):le_uint64()
    local secs = (ns / 1000000000):tonumber()
    local frac = (ns % 1000000000):tonumber()
    t:add(f.capture_time, buf(at + 16, 8), NSTime.new(secs, frac))
    -- Bytes 24 to 75: thirteen little-endian words, in this order.
    local words = { f.bin_m, f.range0_m, f.sound_mps, f.beam_rate_hz, f.env_sf, f.pcm_length,
                    f.angle0_deg, f.angle_step_deg, f.minval, f.maxval, f.Y0, f.V0, f.treshold }
    for i, field in ipairs(words) do t:add_le(field, buf(at + 20 + 4 * i, 4)) end
    local known = TRAILER
    if buf(at + 4, 1):uint() >= 2 and len >= TRAILER_V2 then
        t:add(f.source, buf(at + 76, 1))
        t:add(f.conversion, buf(at + 77, 1))
        t:add(f.imaging, buf(at + 78, 1))
        t:add(f.reserved, buf(at + 79, 1))
        t:add_le(f.log_db, buf(at + 80, 4))
        known = TRAILER_V2
    end
    if len > known then t:add(f.unknown, buf(at + known, len - known)) end
    return true, len
end

function sonar.dissector(buf, pinfo, tree)
    local n = buf:len()
    if n < HEADER then return 0 end
    pinfo.cols.protocol = "SONAR"
    local h = buf(0, 2):le_uint()
    local w = buf(2, 2):le_uint()
    local size = h * w
    local root = tree:add(sonar, buf(), string.format("Sonar polar frame, %d x %d", h, w))
    root:add_le(f.height, buf(0, 2))
    root:add_le(f.width, buf(2, 2))
    root:add_le(f.fi0, buf(4, 4))
    root:add(f.fps, buf(8, 1))
    root:add_le(f.max_val, buf(9, 4))
    root:add_le(f.max_row, buf(13, 2))
    root:add_le(f.max_col, buf(15, 2))
    root:add(f.image_size, size):set_generated()
    local info = string.format("%d x %d, peak row %d bin %d value %d", h, w, buf(13, 2):le_uint(),
                               buf(15, 2):le_uint(), buf(9, 4):le_uint())
    if size == 0 then
        root:add_proto_expert_info(e_empty)
        pinfo.cols.info = info
        return n
    end
    if n < HEADER + size then
        root:add(f.image, buf(HEADER, n - HEADER))
        root:add_proto_expert_info(e_short, string.format("Frame of %d bytes, its header announces %d",
                                                          n, HEADER + size))
        pinfo.cols.info = info .. " [short]"
        return n
    end
    root:add(f.image, buf(HEADER, size))
    local max_val, max_row, max_col = buf(9, 4):le_uint(), buf(13, 2):le_uint(), buf(15, 2):le_uint()
    if max_val ~= 0 and (max_row >= h or max_col >= w) then
        root:add_proto_expert_info(e_peak, string.format("Strongest echo at row %d, bin %d: outside the %d x %d image",
                                                         max_row, max_col, h, w))
    end
    local at = HEADER + size
    if at < n then
        local ok, len = dissect_trailer(buf, at, root)
        if ok then
            local why = trailer_disagreement(buf, at, len, h, w, buf(4, 4):le_float())
            if why then
                root:add(f.ignored, buf(at, len), why):set_generated()
                root:add_proto_expert_info(e_trailer, "Trailer ignored: " .. why)
                info = info .. " [trailer ignored: " .. why .. "]"
            else
                -- The strongest echo in metres and degrees, by the trailer's scale: bin c at
                -- range0_m + c x bin_m, row r at angle0_deg + r x angle_step_deg (positive on
                -- the right of the picture). Values that round to zero lose their sign, as in
                -- sonarlog's CSV.
                local range = buf(at + 28, 4):le_float() + buf(15, 2):le_uint() * buf(at + 24, 4):le_float()
                local angle = buf(at + 48, 4):le_float() + buf(13, 2):le_uint() * buf(at + 52, 4):le_float()
                if math.abs(range) < 0.00005 then range = 0.0 end
                if math.abs(angle) < 0.0005 then angle = 0.0 end
                root:add(f.peak_range_m, range):set_generated()
                root:add(f.peak_angle_deg, angle):set_generated()
                info = info .. string.format(", sequence %s", tostring(buf(at + 8, 8):le_uint64()))
            end
            at = at + len
        end
        if at < n then root:add(f.extra, buf(at, n - at)) end
    end
    pinfo.cols.info = info
    return n
end

local udp = DissectorTable.get("udp.port")
local registered = sonar.prefs.port
udp:add(registered, sonar)

function sonar.prefs_changed()
    if registered ~= sonar.prefs.port then
        if registered ~= 0 then udp:remove(registered, sonar) end
        registered = sonar.prefs.port
        if registered ~= 0 then udp:add(registered, sonar) end
    end
end
