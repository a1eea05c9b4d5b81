/*
 * Turns 25-bit seeds into five-character codes and back, and draws two-word names from fixed word
 * tables. Both directions of the seed code index the same alphabet, so a value below 2^25 survives
 * the trip through text and parsing unchanged. Parsing trims the input, checks its length and
 * folds case and look-alikes one character at a time before it packs the digits. Naming works on a
 * generator state that the caller owns: it steps the state twice and stores it back, so successive
 * calls continue one sequence. The functions keep no state of their own between calls.
 */
#include "warpline/random.h"

namespace warpline::random {

// Splits the value into five groups of five bits, highest group first, and looks each one up in
// the alphabet. The shifts run 20, 15, 10, 5, 0. For value 32 the group at shift 5 is 1 and the
// others are 0, which gives "00010". Bits 25 and up don't reach the text, so two seeds that differ
// only there show the same code although they compare unequal.
std::string Seed::text() const {
    // The length is fixed at five, so small values keep their leading zeros. The parser depends on
    // this, as it refuses shorter texts.
    std::string out(5, '0');
    // The mask keeps the index within the 32 letters of the alphabet. It matters most for the
    // first character: at shift 20 a full 32-bit value would leave twelve bits, far past the end
    // of the alphabet.
    for (int k = 0; k < 5; ++k) out[static_cast<std::size_t>(k)] = ALPHABET[(value >> (20 - 5 * k)) & 31];
    return out;
}

namespace {

int digit_of(char c) {
    // Folding case comes first so that the look-alike tests and the lookup below need to know
    // capitals alone. The range check limits it to ASCII letters and doesn't depend on the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The look-alikes have to be caught before the lookup, because the alphabet doesn't contain
    // them and the search would refuse them.
    if (c == 'O') return 0;
    if (c == 'I' || c == 'L') return 1;
    // A character's position is its digit value. Reordering the alphabet would therefore change
    // the meaning of codes that people have already written down, even though text and parsing
    // would still agree with each other.
    auto at = Seed::ALPHABET.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

} // namespace

// Returns a seed of at most 25 bits, or an error that quotes the text. Blanks and tabs are dropped
// at both ends by narrowing the view, without a copy; one in the middle stays and fails as a
// character without a digit. Text made up of blanks alone shrinks to nothing and fails the length
// check.
warpline_model::Result<Seed> parse_seed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Built ahead of the checks because both error exits use it, and after the trimming so that it
    // quotes the text without its outer blanks. The copy into a string also means that the error
    // doesn't refer to the caller's buffer.
    const std::string bad = "\u201c" + std::string(text) +
                            "\u201d isn't a seed: it takes five characters of "
                            "0\u20139 and A\u2013Z without I, L, O and U";
    // The length counts bytes, not visible characters: four letters and an accented one in UTF-8
    // make six bytes and stop here. With exactly five digits of five bits, the loop below can't
    // shift anything out of the 32-bit value.
    if (text.size() != 5) return warpline_model::Error{bad};
    std::uint32_t value = 0;
    for (char c : text) {
        int d = digit_of(c);
        // The test has to come before the cast below, since -1 as an unsigned number would set all
        // bits of the value. The first unusable character ends the parse, and no partial seed gets
        // out.
        if (d < 0) return warpline_model::Error{bad};
        // Makes room for five bits and fills them. Digits stay below 32, so the OR can't disturb
        // the earlier ones. "00010" gives 0, 0, 0, 1 and then 1 << 5, which is 32, the reverse of
        // the example at the text function.
        value = (value << 5) | static_cast<std::uint32_t>(d);
    }
    return Seed{value};
}

namespace names {

// The name is picked by position, so the order and the number of words decide which name a
// generator state gives. Adding, removing or moving a word changes names for existing seeds. The
// count in the header has to follow the list: too many words don't compile, while too few leave
// empty entries at the end that could be drawn. The tests also expect the words sorted and without
// repeats.
const std::string_view ADJECTIVES[ADJECTIVE_COUNT] = {
    "Absent",    "Abstruse",  "Acerb",    "Achy",     "Acrid",     "Adamant",   "Addled",   "Adroit",
    "Adust",     "Aerial",    "Afloat",   "Aglow",    "Agrestal",  "Airy",      "Aleatory", "Alert",
    "Algid",     "Alpine",    "Amber",    "Ambient",  "Amiable",   "Ample",     "Ancient",  "Angular",
    "Antique",   "Anxious",   "Apposite", "Aquiline", "Arboreal",  "Arcane",    "Arcuate",  "Ardent",
    "Argent",    "Arid",      "Ashen",    "Askew",    "Astral",    "August",    "Aureate",  "Auroral",
    "Austere",   "Avid",      "Awake",    "Awry",     "Azure",     "Baggy",     "Baleful",  "Balmy",
    "Bashful",   "Bathetic",  "Battered", "Beady",    "Bendy",     "Benign",    "Benthic",  "Bilious",
    "Bistre",    "Bitter",    "Bland",    "Bleak",    "Blessed",   "Blissful",  "Blithe",   "Blowsy",
    "Blunt",     "Blurry",    "Bold",     "Bony",     "Boreal",    "Bosky",     "Bouncy",   "Brash",
    "Brassy",    "Brave",     "Breezy",   "Brief",    "Bright",    "Brisk",     "Brittle",  "Broody",
    "Brumal",    "Bubbly",    "Bucolic",  "Bulky",    "Bumpy",     "Burly",     "Burnt",    "Bushy",
    "Busy",      "Buttery",   "Buxom",    "Cadent",   "Callow",    "Calm",      "Candent",  "Candid",
    "Canny",     "Carefree",  "Careful",  "Casual",   "Catoptric", "Cerulean",  "Cheeky",   "Cheery",
    "Chewy",     "Chilly",    "Chirpy",   "Chthonic", "Chubby",    "Cindery",   "Civil",    "Clammy",
    "Clement",   "Clever",    "Cloudy",   "Clumsy",   "Coarse",    "Cocky",     "Cogent",   "Comely",
    "Comfy",     "Corvine",   "Coy",      "Cozy",     "Crafty",    "Craggy",    "Cranky",   "Creaky",
    "Crimson",   "Crisp",     "Crooked",  "Crumbly",  "Crunchy",   "Crusty",    "Cuddly",   "Curious",
    "Curly",     "Curt",      "Daft",     "Dainty",   "Damp",      "Dapper",    "Dappled",  "Daring",
    "Dark",      "Dashing",   "Dazed",    "Deft",     "Demure",    "Dendritic", "Dense",    "Desultory",
    "Devout",    "Dewy",      "Dim",      "Dingy",    "Dinky",     "Dire",      "Dizzy",    "Docile",
    "Dopey",     "Dotty",     "Dour",     "Dowdy",    "Downy",     "Dozy",      "Drab",     "Dreamy",
    "Drear",     "Dreary",    "Droll",    "Drowsy",   "Dry",       "Dulcet",    "Dusky",    "Dusty",
    "Eager",     "Early",     "Earnest",  "Earthy",   "Easy",      "Ebullient", "Eburnine", "Eerie",
    "Effulgent", "Elastic",   "Elated",   "Elder",    "Eldritch",  "Elfin",     "Elusive",  "Empty",
    "Endless",   "Epic",      "Equine",   "Errant",   "Esoteric",  "Estival",   "Eupeptic", "Even",
    "Exotic",    "Fabled",    "Faded",    "Faint",    "Fancy",     "Fecund",    "Feeble",   "Feisty",
    "Feral",     "Ferine",    "Fervent",  "Fervid",   "Festive",   "Fey",       "Fickle",   "Fiery",
    "Filmy",     "Fine",      "Firm",     "Fizzy",    "Flaky",     "Flashy",    "Flat",     "Fleecy",
    "Fleet",     "Flimsy",    "Flinty",   "Floppy",   "Floral",    "Florid",    "Fluffy",   "Fluid",
    "Fluvial",   "Foggy",     "Fond",     "Foolish",  "Formal",    "Fractal",   "Fragile",  "Frail",
    "Frangible", "Frank",     "Frantic",  "Fraught",  "Frayed",    "Free",      "Fresh",    "Fretful",
    "Frilly",    "Frisky",    "Frosty",   "Frothy",   "Frugal",    "Fruity",    "Frumpy",   "Fulgent",
    "Fulvous",   "Furtive",   "Fuscous",  "Fustian",  "Fuzzy",     "Gallant",   "Gangly",   "Gauche",
    "Gaudy",     "Gauzy",     "Gawky",    "Gelid",    "Gentle",    "Ghostly",   "Gibbous",  "Giddy",
    "Gilded",    "Glabrous",  "Glassy",   "Glaucous", "Glib",      "Gloomy",    "Glossy",   "Glowing",
    "Glum",      "Gnomic",    "Golden",   "Goofy",    "Graceful",  "Grand",     "Grassy",   "Grave",
    "Greedy",    "Grimy",     "Gritty",   "Groggy",   "Grubby",    "Gruff",     "Grumpy",   "Gummy",
    "Gusty",     "Hairy",     "Halcyon",  "Hale",     "Handy",     "Hapless",   "Happy",    "Hardy",
    "Harsh",     "Hasty",     "Hazy",     "Heady",    "Hearty",    "Heavy",     "Hefty",    "Hibernal",
    "Hidden",    "Hilly",     "Hirsute",  "Hoar",     "Hoarse",    "Hollow",    "Homely",   "Honest",
    "Hopeful",   "Horary",    "Hot",      "Huffy",    "Hulking",   "Humble",    "Humid",    "Hungry",
    "Husky",     "Hyaline",   "Icy",      "Idle",     "Inchoate",  "Inky",      "Inner",    "Irenic",
    "Ironic",    "Itchy",     "Jaded",    "Jagged",   "Jammy",     "Jangly",    "Jaunty",   "Jazzy",
    "Jejune",    "Jocose",    "Jolly",    "Jovial",   "Joyful",    "Jumbled",   "Jumpy",    "Keen",
    "Kind",      "Kindly",    "Knobbly",  "Knotty",   "Labile",    "Laconic",   "Lacy",     "Lambent",
    "Lanky",     "Lapidary",  "Large",    "Late",     "Lazy",      "Leaden",    "Leafy",    "Lean",
    "Leery",     "Lenitive",  "Leonine",  "Level",    "Light",     "Limber",    "Liminal",  "Limp",
    "Limpid",    "Lissom",    "Lithe",    "Little",   "Littoral",  "Lively",    "Livid",    "Lofty",
    "Lone",      "Lonely",    "Loopy",    "Loose",    "Lost",      "Loud",      "Lowly",    "Loyal",
    "Lucent",    "Lucid",     "Lucky",    "Ludic",    "Lumpy",     "Lunar",     "Lunate",   "Lupine",
    "Lush",      "Lustral",   "Mad",      "Magic",    "Majestic",  "Mangy",     "Manic",    "Marshy",
    "Mature",    "Mealy",     "Measly",   "Meek",     "Mellow",    "Mercurial", "Merry",    "Messy",
    "Miasmic",   "Mild",      "Milky",    "Minatory", "Minty",     "Misty",     "Modest",   "Moist",
    "Molten",    "Moody",     "Moony",    "Mossy",    "Motile",    "Mottled",   "Muddy",    "Muffled",
    "Muggy",     "Murine",    "Murky",    "Mushy",    "Musky",     "Musty",     "Muted",    "Nacreous",
    "Naive",     "Narrow",    "Nasal",    "Natty",    "Naughty",   "Neat",      "Nebulous", "Needy",
    "Nervous",   "Nescient",  "Nettled",  "Nifty",    "Nimble",    "Nippy",     "Nival",    "Noble",
    "Nodose",    "Noetic",    "Noisy",    "Nosy",     "Novel",     "Nubilous",  "Nutty",    "Oaken",
    "Obdurate",  "Oblique",   "Obsidian", "Ochre",    "Odd",       "Oily",      "Old",      "Olive",
    "Oneiric",   "Opaline",   "Open",     "Opulent",  "Orange",    "Ornate",    "Orphic",   "Otiose",
    "Outer",     "Ovine",     "Pale",     "Paltry",   "Paludal",   "Papery",    "Pastoral", "Patchy",
    "Pavonine",  "Peaky",     "Pearly",   "Peaty",    "Peckish",   "Peevish",   "Pelagic",  "Pellucid",
    "Pensile",   "Pensive",   "Perky",    "Pert",     "Petite",    "Pewter",    "Phatic",   "Piceous",
    "Pied",      "Piscine",   "Pithy",    "Placid",   "Plain",     "Plangent",  "Plucky",   "Plump",
    "Plush",     "Pluvial",   "Pokey",    "Polite",   "Pompous",   "Portly",    "Posh",     "Prickly",
    "Prim",      "Prissy",    "Prolix",   "Proud",    "Prudent",   "Puckish",   "Puffy",    "Pungent",
    "Puny",      "Pure",      "Purple",   "Quaggy",   "Quaint",    "Queasy",    "Quick",    "Quiet",
    "Quirky",    "Quixotic",  "Ragged",   "Rainy",    "Rakish",    "Rangy",     "Rapid",    "Rare",
    "Rarefied",  "Raspy",     "Raw",      "Ready",    "Regal",     "Remote",    "Restless", "Rhythmic",
    "Riant",     "Ribald",    "Rich",     "Rickety",  "Rigid",     "Riparian",  "Ripe",     "Risky",
    "Roaring",   "Robust",    "Rocky",    "Rorid",    "Roseate",   "Rosy",      "Rotund",   "Rough",
    "Round",     "Rowdy",     "Royal",    "Rubicund", "Ruddy",     "Rufous",    "Rugged",   "Rugose",
    "Ruminant",  "Rumpled",   "Runny",    "Rural",    "Russet",    "Rustic",    "Rusty",    "Sad",
    "Salty",     "Sandy",     "Sanguine", "Sapid",    "Sassy",     "Saturnine", "Savage",   "Savory",
    "Scaly",     "Scant",     "Scarlet",  "Scary",    "Scenic",    "Sciurine",  "Scrappy",  "Scratchy",
    "Scruffy",   "Secret",    "Sedate",   "Sedulous", "Sepia",     "Sere",      "Serene",   "Severe",
    "Shabby",    "Shady",     "Shaggy",   "Shaky",    "Shallow",   "Sharp",     "Sheepish", "Sheer",
    "Shifty",    "Shiny",     "Short",    "Showy",    "Shrewd",    "Shrill",    "Shy",      "Sibilant",
    "Sickly",    "Sidereal",  "Silent",   "Silky",    "Silly",     "Silver",    "Simple",   "Sincere",
    "Sinuous",   "Skinny",    "Sleek",    "Sleepy",   "Slender",   "Slight",    "Slim",     "Slinky",
    "Sloppy",    "Slow",      "Sly",      "Small",    "Smart",     "Smoky",     "Smooth",   "Smug",
    "Snappy",    "Sneaky",    "Snowy",    "Snug",     "Soapy",     "Sober",     "Soft",     "Soggy",
    "Solar",     "Solemn",    "Solid",    "Sombre",   "Sonorous",  "Soothing",  "Sooty",    "Sour",
    "Sparse",    "Spectral",  "Speedy",   "Spicy",    "Spiky",     "Spindly",   "Spongy",   "Spooky",
    "Sporty",    "Spotty",    "Spry",     "Spumous",  "Squat",     "Squeaky",   "Stale",    "Stark",
    "Starry",    "Stately",   "Steady",   "Steamy",   "Steely",    "Steep",     "Stellate", "Sticky",
    "Stiff",     "Stocky",    "Stony",    "Stormy",   "Stout",     "Strange",   "Stray",    "Strict",
    "Stuffy",    "Sturdy",    "Stygian",  "Sublunar", "Subtle",    "Sugary",    "Sulky",    "Sullen",
    "Sultry",    "Sunny",     "Superb",   "Supine",   "Surly",     "Susurrant", "Svelte",   "Swanky",
    "Sweet",     "Swift",     "Sylvan",   "Tacit",    "Taciturn",  "Tacky",     "Tall",     "Tame",
    "Tangy",     "Tardy",     "Tart",     "Taut",     "Tawny",     "Tellurian", "Tender",   "Tense",
    "Tenuous",   "Tepid",     "Terrene",  "Terse",    "Thalassic", "Thick",     "Thin",     "Thirsty",
    "Thorny",    "Tidy",      "Timid",    "Tinny",    "Tiny",      "Tipsy",     "Tired",    "Toasty",
    "Torpid",    "Torrid",    "Tough",    "Tragic",   "Tranquil",  "Tricky",    "Trim",     "Trusty",
    "Tubby",     "Tufted",    "Tumid",    "Turbid",   "Twee",      "Twilit",    "Twisty",   "Umber",
    "Umbral",    "Undulant",  "Unruly",   "Upbeat",   "Uppity",    "Urbane",    "Urgent",   "Ursine",
    "Vague",     "Vain",      "Valiant",  "Vapid",    "Vaporous",  "Vatic",     "Velvet",   "Verdant",
    "Vernal",    "Vexatious", "Virid",    "Viridian", "Vitreous",  "Vivid",     "Vocal",    "Volant",
    "Vulpine",   "Wacky",     "Waggish",  "Wakeful",  "Wan",       "Wary",      "Watery",   "Wavy",
    "Waxen",     "Waxy",      "Weary",    "Weedy",    "Weepy",     "Weird",     "Wet",      "Wicked",
    "Wide",      "Wild",      "Wily",     "Windy",    "Winsome",   "Wintry",    "Wiry",     "Wise",
    "Wistful",   "Witty",     "Wobbly",   "Woeful",   "Wonky",     "Woody",     "Woolly",   "Woozy",
    "Wordy",     "Worldly",   "Wry",      "Young",    "Yummy",     "Zany",      "Zealous",  "Zesty",
};

// The same rules hold as for the adjectives: position decides the result, and the count in the
// header must equal the number of words. The index is taken modulo that count, so one added noun
// changes the second word for nearly all states, not just for those near the insertion.
const std::string_view NOUNS[NOUN_COUNT] = {
    "Apron",     "Armchair", "Artichoke", "Attic",    "Bagel",     "Basket",   "Bathmat",  "Bathtub",
    "Bean",      "Bicycle",  "Biscuit",   "Blanket",  "Bobbin",    "Bookcase", "Boot",     "Bottle",
    "Bowl",      "Brick",    "Broom",     "Bucket",   "Bun",       "Button",   "Cabbage",  "Calendar",
    "Candle",    "Cardigan", "Carrot",    "Cellar",   "Chimney",   "Clock",    "Coaster",  "Colander",
    "Comb",      "Cracker",  "Crayon",    "Crumble",  "Crumpet",   "Curtain",  "Cushion",  "Custard",
    "Dishcloth", "Doily",    "Domino",    "Doorbell", "Doormat",   "Doorstop", "Doughnut", "Drawer",
    "Dumpling",  "Duvet",    "Egg",       "Eggcup",   "Envelope",  "Eraser",   "Fence",    "Fig",
    "Flannel",   "Fork",     "Fridge",    "Funnel",   "Gate",      "Gherkin",  "Glove",    "Grater",
    "Griddle",   "Hammer",   "Handbag",   "Hat",      "Hedge",     "Hinge",    "Hook",     "Hosepipe",
    "Jar",       "Jigsaw",   "Jug",       "Kettle",   "Keyring",   "Kipper",   "Kite",     "Ladder",
    "Ladle",     "Lamp",     "Lamppost",  "Larder",   "Leek",      "Lemon",    "Lentil",   "Letterbox",
    "Lettuce",   "Lid",      "Lightbulb", "Lunchbox", "Marble",    "Marrow",   "Matchbox", "Mattress",
    "Mirror",    "Mitten",   "Mop",       "Muffin",   "Mug",       "Napkin",   "Needle",   "Noodle",
    "Onion",     "Padlock",  "Pancake",   "Pantry",   "Paperclip", "Parcel",   "Parsnip",  "Pear",
    "Pebble",    "Peeler",   "Peg",       "Pencil",   "Pickle",    "Pillow",   "Placemat", "Plughole",
    "Plum",      "Porridge", "Postbox",   "Postcard", "Potato",    "Pretzel",  "Pudding",  "Puddle",
    "Pumpkin",   "Radiator", "Radish",    "Raincoat", "Raisin",    "Rake",     "Ramekin",  "Rattle",
    "Ribbon",    "Rug",      "Sandwich",  "Sardine",  "Satchel",   "Saucepan", "Saucer",   "Scarf",
    "Scone",     "Seesaw",   "Shed",      "Shelf",    "Shoelace",  "Shovel",   "Sieve",    "Skillet",
    "Skittle",   "Slipper",  "Sock",      "Sofa",     "Spanner",   "Spatula",  "Sponge",   "Spool",
    "Spoon",     "Sprout",   "Stamp",     "Stapler",  "Stool",     "Suitcase", "Teabag",   "Teacake",
    "Teacup",    "Teapot",   "Teaspoon",  "Teatowel", "Teddy",     "Thermos",  "Thimble",  "Tin",
    "Toast",     "Toaster",  "Tongs",     "Torch",    "Towel",     "Tray",     "Trifle",   "Trivet",
    "Trowel",    "Turnip",   "Umbrella",  "Wallet",   "Walnut",    "Whisk",    "Windmill", "Wok",
    "Zipper",
};

// The state is both input and output, and must not be 0: stepping 0 gives 0, so each call would
// pick index 0 twice and return "Absent Apron" without moving on. A start value from Seed::rng
// meets this, as that function replaces 0 by 1. Equal states give equal names.
std::string name(std::uint64_t& state) {
    // The stepping is done on a local copy that holds the raw state. The multiplied number is just
    // the output of a draw and must not be fed into the next step, or the sequence would leave the
    // one that Xorshift64Star::next() follows.
    std::uint64_t s = Xorshift64Star::step(state);
    // The product wraps modulo 2^64, which is well defined for unsigned numbers, and the remainder
    // always lies inside the table. As 824 doesn't divide 2^64, some words at the front have one
    // more output leading to them than the rest, out of about 2^54 each, which is too little to
    // notice.
    const std::string_view adjective = ADJECTIVES[(s * Xorshift64Star::MULTIPLIER) % ADJECTIVE_COUNT];
    // Continues from the first draw, not from the caller's state, which still holds the old value
    // at this point. Stepping that one again would tie the noun to the same output as the
    // adjective.
    s = Xorshift64Star::step(s);
    const std::string_view noun = NOUNS[(s * Xorshift64Star::MULTIPLIER) % NOUN_COUNT];
    // Stores the state after two steps without the multiplier, so the caller can go on drawing
    // from it as from any xorshift64* state.
    state = s;
    std::string out;
    // Room for both words and the blank, so the appends don't have to reallocate: "Absent Apron"
    // needs 6 + 1 + 5 = 12 characters.
    out.reserve(adjective.size() + 1 + noun.size());
    out.append(adjective).append(" ").append(noun);
    return out;
}

} // namespace names

} // namespace warpline::random
