// The table of the desk's keyboard shortcuts (loaded on first use).
import { Dialog } from "../../../components/ui/Dialog";
import { shortcutTexts } from "../../../i18n/shortcuts";

export default function ShortcutHelpModal({ onClose }: { onClose: () => void }) {
  return (
    <Dialog name="shortcuts" title={shortcutTexts.title} closeLabel={shortcutTexts.close} onClose={onClose}>
      {shortcutTexts.groups.map((group) => (
        <section key={group.title} data-shortcut-group={group.title}>
          <h3 className="mb-1 text-xs font-semibold text-muted-foreground">{group.title}</h3>
          <table className="w-full text-sm">
            <tbody>
              {group.rows.map(([keys, action]) => (
                <tr key={keys} data-shortcut-row className="border-b border-border/60 last:border-0">
                  <td className="w-48 py-1 pr-3">
                    <kbd className="rounded border border-border bg-muted px-1.5 py-0.5 font-mono text-xs">{keys}</kbd>
                  </td>
                  <td className="py-1">{action}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
      {shortcutTexts.notes.map((note) => (
        <p key={note} className="text-xs text-muted-foreground">
          {note}
        </p>
      ))}
    </Dialog>
  );
}
