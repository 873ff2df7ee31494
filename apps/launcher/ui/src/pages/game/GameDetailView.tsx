// Placeholder until the page is built: the workspace frame shows its header and an empty state.
import { Gamepad2 } from "lucide-react";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import type { GamePage } from "../../lib/schemas";
export function GameDetailView({ page }: { page: GamePage }) {
  return (
    <section>
      <PageHeader title={page.title} />
      <EmptyState icon={<Gamepad2 size={22} />} title={page.title} />
    </section>
  );
}
