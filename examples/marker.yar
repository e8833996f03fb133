// A YARA rule of our own for the example: it matches the marker file that examples/nested.zip
// holds three archives deep (ZIP > LHA > ARC, squashed), and nothing else in the examples.
rule Vldunarc_Example_Marker
{
    meta:
        description = "stands for a detection; see examples/marker.hdb for the ClamAV signature"
    strings:
        $head = "This harmless file stands for a detection three archives deep."
    condition:
        $head at 0
}
